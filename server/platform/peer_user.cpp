#include "server/platform/peer_user.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#elif defined(_WIN32)
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2ipdef.h>

#include <memory>
#endif

namespace bridge {
namespace {

// The IPv4 address of `ends` as an IPv4-mapped IPv6 address (::ffff:a.b.c.d), the form a
// dual-stack caller's socket holds.
TcpEnds mapped_to_v6(TcpEnds ends) {
  auto map = [](std::array<unsigned char, 16>& address) {
    std::array<unsigned char, 16> mapped{};
    mapped[10] = mapped[11] = 0xff;
    std::memcpy(mapped.data() + 12, address.data(), 4);
    address = mapped;
  };
  map(ends.caller_address);
  map(ends.our_address);
  ends.v6 = true;
  return ends;
}

std::optional<std::uint32_t> hex_number(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" as the kernel prints it: each 32-bit word of the address in the
// machine's own order, the port as a number.
bool proc_endpoint_is(std::string_view text, const std::array<unsigned char, 16>& address, std::uint16_t port,
                      bool v6) {
  const std::size_t words = v6 ? 4 : 1;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  for (std::size_t i = 0; i < words; ++i) {
    const auto word = hex_number(text.substr(i * 8, 8));
    if (!word || std::memcmp(&*word, address.data() + i * 4, 4) != 0) return false;
  }
  const auto printed_port = hex_number(text.substr(words * 8 + 1));
  return printed_port && *printed_port == port;
}

// The blank-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

}  // namespace

TcpEnds ends_of(const boost::asio::ip::tcp::endpoint& caller, const boost::asio::ip::tcp::endpoint& ours) {
  TcpEnds ends;
  auto put = [](const boost::asio::ip::address& address, std::array<unsigned char, 16>& into) {
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      std::memcpy(into.data(), bytes.data(), 4);
    } else {
      into = address.to_v6().to_bytes();
    }
  };
  ends.v6 = ours.address().is_v6();
  put(caller.address(), ends.caller_address);
  put(ours.address(), ends.our_address);
  ends.caller_port = caller.port();
  ends.our_port = ours.port();
  return ends;
}

std::optional<std::uint32_t> owner_in_proc_table(std::string_view table, const TcpEnds& ends, bool table_is_v6) {
  const TcpEnds wanted = table_is_v6 && !ends.v6 ? mapped_to_v6(ends) : ends;
  if (wanted.v6 != table_is_v6) return std::nullopt;
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  for (std::size_t start = 0; start < table.size();) {
    const auto end = std::min(table.find('\n', start), table.size());
    const auto fields = fields_of(table.substr(start, end - start));
    start = end + 1;
    if (fields.size() < 10) continue;
    if (!proc_endpoint_is(fields[1], wanted.caller_address, wanted.caller_port, table_is_v6)) continue;
    if (!proc_endpoint_is(fields[2], wanted.our_address, wanted.our_port, table_is_v6)) continue;
    // Inode 0: no process holds the socket any more (it was closed, or is in TIME_WAIT).
    if (fields[9] == "0") return std::nullopt;
    std::uint32_t uid = 0;
    const auto [at, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || at != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

#if defined(__linux__)
namespace {

enum class Lookup { found, not_found, failed };

struct Owner {
  Lookup lookup = Lookup::failed;
  std::uint32_t uid = 0;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Owner proc_owner(const TcpEnds& ends, bool v6_table) {
  std::ifstream file(v6_table ? "/proc/net/tcp6" : "/proc/net/tcp");
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  const auto uid = owner_in_proc_table(text.str(), ends, v6_table);
  return uid ? Owner{Lookup::found, *uid} : Owner{Lookup::not_found, 0};
}

}  // namespace

struct PeerUsers::System {
  Descriptor netlink;
  std::uint32_t sequence = 0;

  bool open() {
    if (netlink.get() < 0) netlink.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return netlink.get() >= 0;
  }

  // One exact lookup of the caller's socket through the kernel's socket diagnostics: one
  // request, one answer, no table walked.
  Owner diag_owner(const TcpEnds& ends) {
    if (!open()) return {};
    struct {
      nlmsghdr header;
      inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence;
    request.body.sdiag_family = ends.v6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The socket looked for is the caller's: its own end is the source.
    request.body.id.idiag_sport = htons(ends.caller_port);
    request.body.id.idiag_dport = htons(ends.our_port);
    const std::size_t length = ends.v6 ? 16 : 4;
    std::memcpy(request.body.id.idiag_src, ends.caller_address.data(), length);
    std::memcpy(request.body.id.idiag_dst, ends.our_address.data(), length);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
      netlink.reset();  // opened again for the next question
      return {};
    }
    // The kernel answers while it takes the request, so the answer is there already; an
    // answer to an earlier question that was left unread is skipped.
    for (;;) {
      alignas(nlmsghdr) char answer[1024];
      const ssize_t got = ::recv(netlink.get(), answer, sizeof answer, MSG_DONTWAIT);
      if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        netlink.reset();
        return {};
      }
      const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
      if (!NLMSG_OK(header, static_cast<unsigned>(got))) return {};
      if (header->nlmsg_seq != sequence) continue;
      return owner_in(header, ends);
    }
  }

  static Owner owner_in(const nlmsghdr* header, const TcpEnds& ends) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      return {error->error == -ENOENT ? Lookup::not_found : Lookup::failed, 0};
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // A listener on the caller's port is not the caller; inode 0 is a socket that no
    // process holds any more (closed, or in TIME_WAIT, whose user the kernel reports as 0).
    if (found->id.idiag_sport != htons(ends.caller_port) || found->id.idiag_dport != htons(ends.our_port) ||
        found->idiag_inode == 0)
      return {Lookup::not_found, 0};
    return {Lookup::found, found->idiag_uid};
  }

  // The caller's socket is IPv4, or IPv6 holding a mapped IPv4 address (a dual-stack client).
  Owner owner_of(const TcpEnds& ends) {
    Owner owner = diag_owner(ends);
    if (owner.lookup == Lookup::not_found && !ends.v6) {
      const Owner mapped = diag_owner(mapped_to_v6(ends));
      if (mapped.lookup == Lookup::found) return mapped;
    }
    if (owner.lookup != Lookup::failed) return owner;
    // No socket diagnostics (a kernel without them): the tables of /proc.
    owner = proc_owner(ends, ends.v6);
    if (owner.lookup == Lookup::not_found && !ends.v6) {
      const Owner mapped = proc_owner(ends, true);
      if (mapped.lookup == Lookup::found) return mapped;
    }
    return owner;
  }
};

PeerUsers::PeerUsers() : system_(std::make_unique<System>()) {}
PeerUsers::~PeerUsers() = default;

PeerUser PeerUsers::of(const TcpEnds& ends) {
  const Owner owner = system_->owner_of(ends);
  if (owner.lookup != Lookup::found) return PeerUser::unknown;
  // A socket's owner is the effective user that created it.
  return owner.uid == ::geteuid() ? PeerUser::this_user : PeerUser::other_user;
}

#elif defined(_WIN32)
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// GetExtendedTcpTable with a buffer that grows while connections come and go.
std::vector<unsigned char> tcp_table(ULONG family) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG size = static_cast<ULONG>(table.size());
    const DWORD result = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    table.resize(size + 4096);
  }
  return {};
}

bool port_is(DWORD table_port, std::uint16_t port) { return ::ntohs(static_cast<u_short>(table_port)) == port; }

// A closed connection with the same ends may still stand in the table, with no process.
bool live_row(DWORD state, DWORD pid) { return state != MIB_TCP_STATE_TIME_WAIT && pid != 0; }

// The process that holds the caller's socket.
std::optional<DWORD> owning_process(const TcpEnds& ends) {
  if (!ends.v6) {
    const auto table = tcp_table(AF_INET);
    if (!table.empty()) {
      const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
      for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& row = rows->table[i];
        if (std::memcmp(&row.dwLocalAddr, ends.caller_address.data(), 4) == 0 &&
            port_is(row.dwLocalPort, ends.caller_port) &&
            std::memcmp(&row.dwRemoteAddr, ends.our_address.data(), 4) == 0 &&
            port_is(row.dwRemotePort, ends.our_port) && live_row(row.dwState, row.dwOwningPid))
          return row.dwOwningPid;
      }
    }
  }
  const TcpEnds v6 = ends.v6 ? ends : mapped_to_v6(ends);
  const auto table = tcp_table(AF_INET6);
  if (table.empty()) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const auto& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, v6.caller_address.data(), 16) == 0 && port_is(row.dwLocalPort, v6.caller_port) &&
        std::memcmp(row.ucRemoteAddr, v6.our_address.data(), 16) == 0 && port_is(row.dwRemotePort, v6.our_port) &&
        live_row(row.dwState, row.dwOwningPid))
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// The user of a process's token; empty when the process or its token cannot be opened.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const OwnedHandle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

// Wine stands in for Windows in our test runs; its TCP table finds a socket's owning
// process by walking every process's descriptors, much too slow per connection, and
// does not find this process's own sockets, so under Wine connections are not checked.
bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

struct PeerUsers::System {
  bool unchecked = running_under_wine();
  std::vector<unsigned char> our_user = token_user(::GetCurrentProcess());
};

PeerUsers::PeerUsers() : system_(std::make_unique<System>()) {}
PeerUsers::~PeerUsers() = default;

PeerUser PeerUsers::of(const TcpEnds& ends) {
  if (system_->unchecked) return PeerUser::not_checked;
  const auto pid = owning_process(ends);
  if (!pid) return PeerUser::unknown;
  if (*pid == ::GetCurrentProcessId()) return PeerUser::this_user;
  const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  // Another user's process is closed to us; so, for a normal user, is an elevated one.
  if (!process) return PeerUser::unknown;
  const auto theirs = token_user(process.get());
  if (theirs.empty() || system_->our_user.empty()) return PeerUser::unknown;
  const auto* their_user = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  const auto* our_user = reinterpret_cast<const TOKEN_USER*>(system_->our_user.data());
  return ::EqualSid(their_user->User.Sid, our_user->User.Sid) ? PeerUser::this_user : PeerUser::other_user;
}

#else

// macOS tells a socket's owner only through libproc, by walking the descriptors of every
// process (and of another user's processes not at all): far more than microseconds per
// connection, and not yet tried on a Mac. Until then the caller is served unchecked.
struct PeerUsers::System {};

PeerUsers::PeerUsers() = default;
PeerUsers::~PeerUsers() = default;

PeerUser PeerUsers::of(const TcpEnds&) { return PeerUser::not_checked; }

#endif

}  // namespace bridge
