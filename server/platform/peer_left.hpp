#pragma once
// Whether the other end of a connection has gone, told without reading what it sent:
// for a connection that has stopped reading so that TCP holds the client back.
#include <boost/asio/ip/tcp.hpp>

namespace bridge {

// True once the caller closed, half-closed (sent its end of input) or reset its side.
bool peer_has_left(boost::asio::ip::tcp::socket& socket);

}  // namespace bridge
