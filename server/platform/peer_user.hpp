#pragma once
// Whose is the other end of a loopback connection: loopback is shared by every user of
// the computer (fast user switching, a second account, remote desktop), so the service
// asks the system which user owns the caller's socket.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace bridge {

enum class PeerUser {
  this_user,    // a socket of the user who runs the bridge
  other_user,   // a socket of another user
  unknown,      // not found (its owner closed it already) or its owner could not be read
  not_checked,  // this system offers no way to tell (macOS, for now)
};

// The two ends of a TCP connection as the caller's socket sees them: its own address
// first. IPv4 addresses sit in the first four bytes.
struct TcpEnds {
  bool v6 = false;
  std::array<unsigned char, 16> caller_address{};
  std::uint16_t caller_port = 0;
  std::array<unsigned char, 16> our_address{};
  std::uint16_t our_port = 0;
};

// The ends of an accepted connection: the caller's endpoint, then the listener's.
TcpEnds ends_of(const boost::asio::ip::tcp::endpoint& caller, const boost::asio::ip::tcp::endpoint& ours);

// Asks the system whose a caller's socket is (Linux: socket diagnostics, else the tables
// of /proc; Windows: the TCP table's owning process and its token user). It holds what
// every question needs (the diagnostics channel, our own user), so a question costs a
// few system calls: one per connection, not per request.
class PeerUsers {
 public:
  PeerUsers();
  ~PeerUsers();
  PeerUsers(const PeerUsers&) = delete;
  PeerUsers& operator=(const PeerUsers&) = delete;

  PeerUser of(const TcpEnds& ends);

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// The owner's user id in the text of a /proc/net/tcp or tcp6 table, for the caller's
// socket of `ends` (mapped to IPv6 for tcp6 when `ends` is IPv4); nothing when the
// table has no such socket held by a process.
std::optional<std::uint32_t> owner_in_proc_table(std::string_view table, const TcpEnds& ends, bool table_is_v6);

}  // namespace bridge
