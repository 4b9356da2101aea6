#include "server/outbound/curl_socket_bridge.hpp"

#include <chrono>
#include <stdexcept>

namespace bridge {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Windows reports a failed non-blocking connect in select()'s exception set, not as
// writable, so a socket waiting to write also waits for an error there.
#if defined(_WIN32)
constexpr bool connect_failure_is_an_error_event = true;
#else
constexpr bool connect_failure_is_an_error_event = false;
#endif

}  // namespace

struct CurlSocketBridge::Watch {
  explicit Watch(asio::any_io_executor ex) : socket(ex) {}
  tcp::socket socket;
  bool owned = false;
  int want = 0;
  bool read_pending = false;
  bool write_pending = false;
  bool error_pending = false;
  bool dead = false;
};

CurlSocketBridge::CurlSocketBridge(asio::any_io_executor executor, Finished finished)
    : executor_(std::move(executor)), finished_(std::move(finished)), timer_(executor_) {}

void CurlSocketBridge::open() {
  multi_ = new_multi_handle();
  set_multi_option(multi_.get(), CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &CurlSocketBridge::on_socket);
  set_multi_option(multi_.get(), CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", this);
  set_multi_option(multi_.get(), CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &CurlSocketBridge::on_timer);
  set_multi_option(multi_.get(), CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", this);
}

void CurlSocketBridge::adopt_sockets(CURL* easy) {
  set_option(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlSocketBridge::on_open_socket);
  set_option(easy, CURLOPT_OPENSOCKETDATA, this);
  set_option(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlSocketBridge::on_close_socket);
  set_option(easy, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlSocketBridge::close() {
  closed_ = true;
  timer_.cancel();
  multi_.reset();  // closes the pooled connections
  watches_.clear();
}

// --- libcurl's callbacks: they only arm waits, never call back into libcurl ---

int CurlSocketBridge::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  try {
    return static_cast<CurlSocketBridge*>(self)->watch_socket(fd, what);
  } catch (const std::exception&) {
    return -1;  // libcurl fails the transfers on this socket
  }
}

int CurlSocketBridge::watch_socket(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    stop_watching(fd);  // the connection may stay pooled
    return 0;
  }
  auto& watch = watches_[fd];
  if (!watch && !(watch = watch_foreign_socket(fd))) {
    watches_.erase(fd);
    return -1;
  }
  watch->want = what;
  arm(watch);
  return 0;
}

std::shared_ptr<CurlSocketBridge::Watch> CurlSocketBridge::watch_foreign_socket([[maybe_unused]] curl_socket_t fd) {
#if defined(_WIN32)
  // libcurl on Winsock has no socket of its own to report (no wake-up pair; its
  // resolver is polled on its timer), and one could not be handed back to the system.
  return nullptr;
#else
  auto watch = std::make_shared<Watch>(executor_);
  boost::system::error_code ec;
  watch->socket.assign(tcp::v4(), fd, ec);
  return ec ? nullptr : watch;
#endif
}

curl_socket_t CurlSocketBridge::on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  try {
    return static_cast<CurlSocketBridge*>(self)->open_socket(purpose, *address);
  } catch (const std::exception&) {
    return CURL_SOCKET_BAD;
  }
}

curl_socket_t CurlSocketBridge::open_socket(curlsocktype purpose, const curl_sockaddr& address) {
  if (purpose != CURLSOCKTYPE_IPCXN || address.socktype != SOCK_STREAM) return CURL_SOCKET_BAD;
  if (address.family != AF_INET && address.family != AF_INET6) return CURL_SOCKET_BAD;
  auto watch = std::make_shared<Watch>(executor_);
  boost::system::error_code ec;
  watch->socket.open(address.family == AF_INET6 ? tcp::v6() : tcp::v4(), ec);
  if (ec) return CURL_SOCKET_BAD;
  watch->owned = true;
  const curl_socket_t fd = watch->socket.native_handle();
  watches_[fd] = std::move(watch);
  return fd;
}

int CurlSocketBridge::on_timer(CURLM*, long timeout_ms, void* self) {
  try {
    return static_cast<CurlSocketBridge*>(self)->set_timer(timeout_ms);
  } catch (const std::exception&) {
    return -1;
  }
}

int CurlSocketBridge::set_timer(long timeout_ms) {
  if (timeout_ms < 0) {
    timer_.cancel();
    return 0;
  }
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    int running = 0;
    curl_multi_socket_action(self->multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    self->collect_finished();
  });
  return 0;
}

int CurlSocketBridge::on_close_socket(void* self, curl_socket_t fd) {
  return static_cast<CurlSocketBridge*>(self)->close_socket(fd) ? 0 : 1;
}

bool CurlSocketBridge::close_socket(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end() || !it->second->owned) return false;  // never opened by us
  auto watch = std::move(it->second);
  watches_.erase(it);
  watch->dead = true;
  boost::system::error_code ec;
  watch->socket.close(ec);  // also ends its waits
  return !ec;
}

// --- our side ---

void CurlSocketBridge::arm(const std::shared_ptr<Watch>& watch) {
  if (watch->want & CURL_POLL_IN) arm_wait(watch, tcp::socket::wait_read, &Watch::read_pending, CURL_CSELECT_IN);
  if (watch->want & CURL_POLL_OUT) arm_wait(watch, tcp::socket::wait_write, &Watch::write_pending, CURL_CSELECT_OUT);
  if ((watch->want & CURL_POLL_OUT) && connect_failure_is_an_error_event)
    arm_wait(watch, tcp::socket::wait_error, &Watch::error_pending, CURL_CSELECT_ERR);
}

// One wait per kind at a time. A wait that fails tells libcurl of an error on the
// socket, so a reset or refused connection is not taken for silence; a cancelled
// one (curl stopped watching) arms again only if curl wants the socket again since.
void CurlSocketBridge::arm_wait(const std::shared_ptr<Watch>& watch, tcp::socket::wait_type type, bool Watch::*pending,
                                int ready_event) {
  if ((*watch).*pending) return;
  (*watch).*pending = true;
  watch->socket.async_wait(type, [weak = weak_from_this(), watch, pending, ready_event](boost::system::error_code ec) {
    (*watch).*pending = false;
    auto self = weak.lock();
    if (!self || watch->dead) return;
    if (ec == asio::error::operation_aborted)
      self->arm(watch);
    else
      self->socket_ready(watch, ec ? CURL_CSELECT_ERR : ready_event);
  });
}

void CurlSocketBridge::socket_ready(const std::shared_ptr<Watch>& watch, int events) {
  if (closed_) return;
  int running = 0;
  curl_multi_socket_action(multi_.get(), watch->socket.native_handle(), events, &running);
  collect_finished();
  if (!watch->dead) arm(watch);
}

void CurlSocketBridge::stop_watching(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  auto watch = it->second;
  watch->want = 0;
  boost::system::error_code ec;
  watch->socket.cancel(ec);
  if (watch->owned) return;  // stays ours until libcurl closes it
  watch->dead = true;
  watch->socket.release(ec);
  watches_.erase(it);
}

void CurlSocketBridge::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    finished_(easy, result);
  }
}

}  // namespace bridge
