#pragma once
// libcurl's multi interface driven by an Asio loop, as in curl's asiohiper example with
// its known faults fixed: libcurl says which sockets to watch and when to wake it, Asio
// waits, and libcurl is told from the loop, never from inside its own callbacks.
//
// The sockets libcurl connects with are opened and closed by us through its open- and
// close-socket callbacks, so Asio owns them from first to last: on Windows a socket
// stays tied to one I/O completion port, and Asio can give a socket back (release) only
// on Windows 8.1 and later. A socket that libcurl made on its own (its resolver's
// wake-up pair on POSIX) is watched without being owned.
#include <functional>
#include <memory>
#include <unordered_map>

#include <curl/curl.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/outbound/curl_handles.hpp"

namespace bridge {

class CurlSocketBridge : public std::enable_shared_from_this<CurlSocketBridge> {
 public:
  // Called on the loop for each transfer libcurl has finished, with its result.
  using Finished = std::function<void(CURL* easy, CURLcode result)>;

  CurlSocketBridge(boost::asio::any_io_executor executor, Finished finished);
  CurlSocketBridge(const CurlSocketBridge&) = delete;
  CurlSocketBridge& operator=(const CurlSocketBridge&) = delete;

  // Makes the multi handle; throws with a sentence when libcurl cannot.
  void open();
  CURLM* multi() const { return multi_.get(); }
  // The transfer's connections are opened and closed through the bridge.
  void adopt_sockets(CURL* easy);
  // Ends every wait and drops the pooled connections.
  void close();

 private:
  struct Watch;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t fd);
  static int on_timer(CURLM*, long timeout_ms, void* self);

  int watch_socket(curl_socket_t fd, int what);
  std::shared_ptr<Watch> watch_foreign_socket(curl_socket_t fd);
  curl_socket_t open_socket(curlsocktype purpose, const curl_sockaddr& address);
  bool close_socket(curl_socket_t fd);
  int set_timer(long timeout_ms);
  void arm(const std::shared_ptr<Watch>& watch);
  void arm_wait(const std::shared_ptr<Watch>& watch, boost::asio::ip::tcp::socket::wait_type type, bool Watch::*pending,
                int ready_event);
  void socket_ready(const std::shared_ptr<Watch>& watch, int events);
  void stop_watching(curl_socket_t fd);
  void collect_finished();

  boost::asio::any_io_executor executor_;
  Finished finished_;
  bool closed_ = false;
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  MultiHandle multi_;  // first to go: its cleanup closes pooled connections through the watches
};

}  // namespace bridge
