#pragma once
// Whether a request's body length can be trusted (RFC 9112 section 6.3).
#include <string_view>
#include <vector>

namespace bridge {

// A request with Transfer-Encoding must end its codings with "chunked", and HTTP/1.0
// knows no transfer codings at all: anything else has no length the server can find,
// so its body would be read as the next request. `transfer_encodings` holds the value
// of every Transfer-Encoding line, in order.
bool framing_is_valid(const std::vector<std::string_view>& transfer_encodings, unsigned version);

}  // namespace bridge
