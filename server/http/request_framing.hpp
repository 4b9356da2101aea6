#pragma once
// Where a request ends: whether its body length can be trusted (RFC 9112 section 6.3),
// and how much of the next one a connection reads ahead.
#include <cstddef>
#include <string_view>
#include <vector>

namespace bridge {

// A request with Transfer-Encoding must end its codings with "chunked", and HTTP/1.0
// knows no transfer codings at all: anything else has no length the server can find,
// so its body would be read as the next request. `transfer_encodings` holds the value
// of every Transfer-Encoding line, in order.
bool framing_is_valid(const std::vector<std::string_view>& transfer_encodings, unsigned version);

// How many more bytes of the caller's next request a connection may read while the
// handler of the current one runs, `buffered` being what it holds already: none once
// the next request's head is whole (it ends with an empty line) or `bound` bytes are
// held. Beyond that TCP's flow control holds the client back until it is read.
std::size_t read_ahead_room(std::string_view buffered, std::size_t bound);

}  // namespace bridge
