// Whose is the caller's socket: the system's answer for connections of this process
// (also from a dual-stack socket), for a caller that closed already, for the tables of
// /proc, and, where the test may become another user (root on Linux), for another
// user's connection through the HTTP API.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <nlohmann/json.hpp>

#include "server/http/http_server.hpp"
#include "server/platform/peer_user.hpp"
#include "tests/support/platform_checks.hpp"
#include "tests/support/test_service.hpp"

#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bridge {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// macOS is the documented gap; Wine is not checked (server/platform/peer_user.cpp).
PeerUser this_user() {
#if defined(__APPLE__)
  return PeerUser::not_checked;
#else
  return testing::running_under_wine() ? PeerUser::not_checked : PeerUser::this_user;
#endif
}

// A listener on 127.0.0.1 and what it accepts.
struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};

  // Connects `client` to the listener; the ends as the accepted socket sees them.
  TcpEnds connect(tcp::socket& client, const asio::ip::address& to) {
    client.connect(tcp::endpoint(to, acceptor.local_endpoint().port()));
    tcp::endpoint caller;
    accepted.emplace(acceptor.accept(caller));
    return ends_of(caller, acceptor.local_endpoint());
  }
  std::optional<tcp::socket> accepted;
};

TEST(PeerUser, ConnectionsOfThisProcessAreThisUsers) {
  PeerUsers peers;
  {
    Loopback loopback;
    tcp::socket client(loopback.io);
    const TcpEnds ends = loopback.connect(client, asio::ip::make_address_v4("127.0.0.1"));
    EXPECT_EQ(peers.of(ends), this_user()) << "IPv4 caller";
    EXPECT_EQ(peers.of(ends), this_user()) << "asked again on the same channel";
  }
  // A dual-stack caller's socket is IPv6 and holds the IPv4 address mapped.
  Loopback loopback;
  tcp::socket client(loopback.io);
  boost::system::error_code ec;
  client.open(tcp::v6(), ec);
  if (!ec) client.set_option(asio::ip::v6_only(false), ec);
  if (ec) GTEST_SKIP() << "no IPv6 sockets here: " << ec.message();
  const TcpEnds ends = loopback.connect(client, asio::ip::make_address_v6("::ffff:127.0.0.1"));
  EXPECT_FALSE(ends.v6);
  EXPECT_EQ(peers.of(ends), this_user()) << "dual-stack caller";
}

TEST(PeerUser, ACallerWhoseSocketIsGoneIsUnknown) {
#if defined(__APPLE__)
  GTEST_SKIP() << "macOS is not checked (the documented gap)";
#else
  if (testing::running_under_wine()) GTEST_SKIP() << "Wine is not checked: its TCP table walk is too slow";
  PeerUsers peers;
  Loopback loopback;
  tcp::socket client(loopback.io);
  TcpEnds ends = loopback.connect(client, asio::ip::make_address_v4("127.0.0.1"));
  TcpEnds nobody = ends;
  nobody.caller_port = static_cast<std::uint16_t>(ends.caller_port == 1 ? 2 : 1);
  EXPECT_EQ(peers.of(nobody), PeerUser::unknown) << "no such socket";
#if defined(__linux__)
  // Closed by its process, the socket lingers in the kernel with no owner to tell.
  client.close();
  EXPECT_EQ(peers.of(ends), PeerUser::unknown) << "closed caller";
#endif
#endif
}

TEST(PeerUser, ProcTablesGiveTheUserOfTheCallersSocketOnly) {
  TcpEnds ends;  // 127.0.0.1:40000 -> 127.0.0.1:5330, as the kernel prints it on any machine
  ends.caller_address = {127, 0, 0, 1};
  ends.our_address = {127, 0, 0, 1};
  ends.caller_port = 40000;
  ends.our_port = 5330;
  const auto word = [](std::array<unsigned char, 4> bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return std::string(text);
  };
  const std::string loopback = word({127, 0, 0, 1});
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto row = [&](const std::string& local, const std::string& remote, const char* uid, const char* inode) {
    return "   0: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid + "        0 " +
           inode + " 1 0000000000000000 20 4 30 10 -1\n";
  };
  const std::string caller = loopback + ":9C40";  // 40000
  const std::string ours = loopback + ":14D2";    // 5330
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::uint32_t> uid;
  } cases[] = {
      {"the caller's socket", header + row(ours, caller, "0", "111") + row(caller, ours, "1001", "222"), 1001},
      {"only our own end", header + row(ours, caller, "1000", "111"), std::nullopt},
      {"no process holds it (inode 0)", header + row(caller, ours, "0", "0"), std::nullopt},
      {"another connection of the same port", header + row(caller, loopback + ":14D3", "1001", "5"), std::nullopt},
      {"a broken line", header + "   0: " + caller + " " + ours + " 01\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_in_proc_table(c.table, ends, false), c.uid) << c.name;

  // The same caller seen through a dual-stack socket, in tcp6.
  const std::string mapped = "00000000" + std::string("00000000") + word({0, 0, 0xff, 0xff}) + loopback;
  const std::string table6 = header + row(mapped + ":9C40", mapped + ":14D2", "1002", "333");
  EXPECT_EQ(owner_in_proc_table(table6, ends, true), 1002u);
  EXPECT_EQ(owner_in_proc_table(table6, ends, false), std::nullopt);
}

#if defined(__linux__)
// What a connection of `uid` receives for `request`: a child process that becomes that
// user sends it and hands back everything it reads.
std::string received_as_user(uid_t uid, unsigned short port, const std::string& request) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    ::close(pipe_ends[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    if (::write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(4);
    char chunk[4096];
    for (ssize_t n; (n = ::read(s, chunk, sizeof chunk)) > 0;)
      if (::write(pipe_ends[1], chunk, static_cast<std::size_t>(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return received;
}
#endif

TEST(PeerUser, AnotherUsersConnectionGetsOnly403AndOneLogLine) {
#if defined(_WIN32)
  GTEST_SKIP() << "a second user needs a second account: Wine has one, and a Windows runner is one";
#elif defined(__linux__)
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root (CI runs the tests as root)";
  testing::TestService service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const uid_t nobody = 65534;
  const std::string answer = received_as_user(
      nobody, service.port(),
      "POST /disconnect HTTP/1.1\r\n" + host + "Origin: http://localhost:3000\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: http://localhost:3000\r\n"), std::string::npos) << answer;
  const auto body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_EQ(nlohmann::json::parse(body)["detail"], OTHER_USER_REFUSAL);
  EXPECT_EQ(service.take_log(), "Refused a connection from another user of this computer\n");
  // This user is served as before.
  const std::string own = received_as_user(::geteuid(), service.port(), "GET /status HTTP/1.0\r\n\r\n");
  EXPECT_EQ(own.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << own;
  EXPECT_EQ(service.take_log(), "");
#else
  GTEST_SKIP() << "macOS is not checked (the documented gap)";
#endif
}

}  // namespace
}  // namespace bridge
