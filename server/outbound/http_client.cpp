#include "server/outbound/http_client.hpp"
#include "server/outbound/progress_gate.hpp"

#include "server/platform/system_proxy.hpp"
#include "server/text.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <unordered_map>

#include <curl/curl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

// How the time-outs are realised:
//  - connect: CURLOPT_CONNECTTIMEOUT_MS (name resolution, TCP and TLS together);
//  - read and write: a watchdog timer per transfer, fed by the progress callback.
//    Once the request is under way (pre-transfer time set), it measures how long no
//    byte moved: while the body is still being sent that is a write stall, otherwise
//    a read stall. A transfer that keeps moving data is never cut off;
//  - speed floor: once an answer has begun, fewer than min_receive_speed bytes per
//    second over a whole min_speed_window fail as a read time-out, so an answer that
//    trickles cannot hold its slot for ever;
//  - whole transfer: a request's total_timeout, checked by the same watchdog;
//  - pool: at most max_connections transfers run; a further one waits for a free
//    slot on a timer and fails with PoolTimeout when none frees in time.

namespace bridge {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The shortest gap between two progress reports of one transfer.
constexpr std::chrono::milliseconds progress_interval{100};
// The most header bytes kept of one transfer's answers, redirects included.
constexpr std::size_t max_header_bytes = 256 * 1024;

namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;
using MimeHandle = std::unique_ptr<curl_mime, MimeFree>;

const char* option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return known ? known->name : "an option";
}

// Sets an option whose refusal would change what is sent or trusted.
template <class Value>
void set_option(CURL* easy, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
    throw std::runtime_error(std::string("libcurl refused CURLOPT_") + option_name(option) + ": " +
                             curl_easy_strerror(code));
}

template <class Value>
void set_multi_option(CURLM* multi, CURLMoption option, const char* name, Value value) {
  if (const CURLMcode code = curl_multi_setopt(multi, option, value); code != CURLM_OK)
    throw std::runtime_error(std::string("libcurl refused ") + name + ": " + curl_multi_strerror(code));
}

EasyHandle new_easy_handle() {
  EasyHandle easy(curl_easy_init());
  if (!easy) throw std::runtime_error("libcurl could not create a transfer");
  return easy;
}

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::runtime_error("libcurl could not add a request header");
  (void)list.release();  // the longer list starts with the same node
  list.reset(longer);
}

// Only http and https are spoken, also after a redirect, and peers are verified.
void set_security_options(CURL* easy) {
  set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace

void init_http_client_library() {
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    throw std::runtime_error(std::string("libcurl could not start: ") + curl_easy_strerror(code));
  try {
    set_security_options(new_easy_handle().get());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) +
                             "; without it outbound requests cannot be kept to verified http and https connections.");
  }
}

namespace {

using CompletionSignature = void(std::exception_ptr, HttpResponse);

// The awaiting coroutine's handler, type-erased. (Boost 1.81's any_completion_handler
// wraps itself when moved, so a small holder of our own is used instead.)
struct CompletionBase {
  virtual ~CompletionBase() = default;
  virtual void complete(std::exception_ptr failure, HttpResponse response) = 0;
};

template <class Handler>
struct CompletionHolder : CompletionBase {
  explicit CompletionHolder(Handler h) : handler(std::move(h)) {}
  void complete(std::exception_ptr failure, HttpResponse response) override {
    std::move(handler)(failure, std::move(response));
  }
  Handler handler;
};

using Completion = std::unique_ptr<CompletionBase>;

TransportError error_for(CURLcode code, const char* detail) {
  const std::string message = (detail && *detail) ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportError("ConnectTimeout", message, true);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return TransportError("ConnectError", message, false);
    case CURLE_SEND_ERROR: return TransportError("WriteError", message, false);
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return TransportError("ReadError", message, false);
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return TransportError("RemoteProtocolError", message, false);
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportError("UnsupportedProtocol", message, false);
    case CURLE_URL_MALFORMAT: return TransportError("InvalidURL", message, false);
    case CURLE_TOO_MANY_REDIRECTS: return TransportError("TooManyRedirects", message, false);
    case CURLE_SEND_FAIL_REWIND:
      // Only refused when libcurl wanted to resend a body after the connection died
      // with no answer (see BodyReader).
      return TransportError("RemoteProtocolError", "Server disconnected without sending a response", false);
    default: return TransportError("TransportError", message, false);
  }
}

// Sends bytes that the request already holds, where they lie, so a big model is never
// copied but into libcurl's own send buffer. It rewinds only for an answer that arrived
// since its last rewind (a 307 or 308 redirect): libcurl's own resend after a
// connection died unanswered is refused, so a body that may have been acted on is never
// sent twice by one send().
struct BodyReader {
  std::shared_ptr<const void> owner;  // keeps the pieces alive
  std::vector<std::string_view> pieces;
  std::size_t size = 0;
  std::size_t piece = 0;  // where the next byte comes from
  std::size_t within = 0;
  const std::uint64_t* answers = nullptr;  // answers the transfer has seen
  std::uint64_t answers_at_rewind = 0;

  static size_t read(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* self = static_cast<BodyReader*>(arg);
    std::size_t room = size * nitems, n = 0;
    while (room > 0 && self->piece < self->pieces.size()) {
      const std::string_view from = self->pieces[self->piece];
      const std::size_t step = std::min(room, from.size() - self->within);
      std::memcpy(buffer + n, from.data() + self->within, step);
      n += step;
      room -= step;
      self->within += step;
      if (self->within == from.size()) {
        ++self->piece;
        self->within = 0;
      }
    }
    return n;
  }
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<BodyReader*>(arg);
    if (*self->answers == self->answers_at_rewind) return CURL_SEEKFUNC_CANTSEEK;
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > self->size)
      return CURL_SEEKFUNC_CANTSEEK;
    self->answers_at_rewind = *self->answers;
    auto left = static_cast<std::size_t>(offset);
    self->piece = 0;
    while (self->piece < self->pieces.size() && left >= self->pieces[self->piece].size())
      left -= self->pieces[self->piece++].size();
    self->within = left;
    return CURL_SEEKFUNC_OK;
  }
};

// A socket libcurl uses. The ones it connects with are opened and closed by us through
// its open- and close-socket callbacks, so Asio owns them from first to last: on Windows
// a socket stays tied to one I/O completion port, and Asio can give a socket back
// (release) only on Windows 8.1 and later. A socket that libcurl made on its own (its
// resolver's wake-up pair on POSIX) is watched without being owned.
struct Watch {
  explicit Watch(asio::any_io_executor ex) : socket(ex) {}
  tcp::socket socket;
  bool owned = false;
  int want = 0;
  bool read_pending = false;
  bool write_pending = false;
  bool error_pending = false;
  bool dead = false;
};

// Windows reports a failed non-blocking connect in select()'s exception set, not as
// writable, so a socket waiting to write also waits for an error there.
#if defined(_WIN32)
constexpr bool connect_failure_is_an_error_event = true;
#else
constexpr bool connect_failure_is_an_error_event = false;
#endif

// One request in flight. Members are destroyed in reverse order: the easy handle
// goes first, then the header list and the MIME body it used, then their readers.
struct Transfer {
  explicit Transfer(asio::any_io_executor ex) : watchdog(ex) {}
  HttpRequest request;
  std::vector<std::unique_ptr<BodyReader>> readers;
  HeaderList header_list;
  MimeHandle mime;
  char error_buffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy;
  bool added = false;  // to the multi handle
  HttpResponse response;
  Completion completion;
  asio::steady_timer watchdog;
  std::exception_ptr failure;    // thrown or decided inside one of libcurl's callbacks
  std::uint64_t answers = 0;     // status lines seen, redirects included
  std::size_t header_bytes = 0;  // of every answer so far
  bool ignore_length = false;    // the current answer is a redirect that will be followed
  bool io_started = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t dl_seen = 0, ul_seen = 0, ul_total = 0;
  // The receive-speed floor: bytes received since the window began.
  std::optional<Clock::time_point> window_start;
  curl_off_t window_received = 0;
  ProgressGate progress_gate{progress_interval};
  const Clock::time_point begun = Clock::now();  // for the request's total_timeout
  std::optional<std::string> proxy;              // CURLOPT_PROXY; unset: libcurl reads the environment
};

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  Impl(asio::any_io_executor ex, HttpClientOptions opts)
      : executor(std::move(ex)), options(std::move(opts)), timer(executor) {}

  asio::any_io_executor executor;
  HttpClientOptions options;
  MultiHandle multi;
  asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
  std::list<asio::steady_timer*> slot_waiters;
  std::size_t active = 0;
  bool closed = false;
  SystemProxy system_proxy;

  void open() {
    multi.reset(curl_multi_init());
    if (!multi) throw std::runtime_error("libcurl could not create its transfer set");
    set_multi_option(multi.get(), CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION", &Impl::on_socket);
    set_multi_option(multi.get(), CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", this);
    set_multi_option(multi.get(), CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION", &Impl::on_timer);
    set_multi_option(multi.get(), CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", this);
  }

  // --- libcurl's callbacks: they only arm waits, never call back into libcurl ---

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    try {
      return static_cast<Impl*>(self_ptr)->watch_socket(fd, what);
    } catch (const std::exception&) {
      return -1;  // libcurl fails the transfers on this socket
    }
  }

  int watch_socket(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      stop_watching(fd);  // the connection may stay pooled
      return 0;
    }
    auto& watch = watches[fd];
    if (!watch && !(watch = watch_foreign_socket(fd))) {
      watches.erase(fd);
      return -1;
    }
    watch->want = what;
    arm(watch);
    return 0;
  }

  std::shared_ptr<Watch> watch_foreign_socket([[maybe_unused]] curl_socket_t fd) {
#if defined(_WIN32)
    // libcurl on Winsock has no socket of its own to report (no wake-up pair; its
    // resolver is polled on its timer), and one could not be handed back to the system.
    return nullptr;
#else
    auto watch = std::make_shared<Watch>(executor);
    boost::system::error_code ec;
    watch->socket.assign(tcp::v4(), fd, ec);
    return ec ? nullptr : watch;
#endif
  }

  static curl_socket_t on_open_socket(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
    try {
      return static_cast<Impl*>(self_ptr)->open_socket(purpose, *address);
    } catch (const std::exception&) {
      return CURL_SOCKET_BAD;
    }
  }

  curl_socket_t open_socket(curlsocktype purpose, const curl_sockaddr& address) {
    if (purpose != CURLSOCKTYPE_IPCXN || address.socktype != SOCK_STREAM) return CURL_SOCKET_BAD;
    if (address.family != AF_INET && address.family != AF_INET6) return CURL_SOCKET_BAD;
    auto watch = std::make_shared<Watch>(executor);
    boost::system::error_code ec;
    watch->socket.open(address.family == AF_INET6 ? tcp::v6() : tcp::v4(), ec);
    if (ec) return CURL_SOCKET_BAD;
    watch->owned = true;
    const curl_socket_t fd = watch->socket.native_handle();
    watches[fd] = std::move(watch);
    return fd;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    try {
      return static_cast<Impl*>(self_ptr)->set_timer(timeout_ms);
    } catch (const std::exception&) {
      return -1;
    }
  }

  int set_timer(long timeout_ms) {
    if (timeout_ms < 0) {
      timer.cancel();
      return 0;
    }
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto impl = weak.lock();
      if (ec || !impl || impl->closed) return;
      int running = 0;
      curl_multi_socket_action(impl->multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
      impl->collect_finished();
    });
    return 0;
  }

  static int on_close_socket(void* self_ptr, curl_socket_t fd) {
    return static_cast<Impl*>(self_ptr)->close_socket(fd) ? 0 : 1;
  }

  bool close_socket(curl_socket_t fd) {
    auto it = watches.find(fd);
    if (it == watches.end() || !it->second->owned) return false;  // never opened by us
    auto watch = std::move(it->second);
    watches.erase(it);
    watch->dead = true;
    boost::system::error_code ec;
    watch->socket.close(ec);  // also ends its waits
    return !ec;
  }

  static int on_progress(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(arg);
    const auto now = Clock::now();
    const bool moved = dlnow != t->dl_seen || ulnow != t->ul_seen;
    if (moved) {
      t->dl_seen = dlnow;
      t->ul_seen = ulnow;
      t->last_activity = now;
    }
    t->ul_total = ultotal;
    if (!t->request.on_progress || !t->progress_gate.pass(now, dlnow, ulnow)) return 0;
    try {
      t->request.on_progress(counts(dlnow, declared_length(*t), ulnow, ultotal));
    } catch (...) {
      t->failure = std::current_exception();
      return 1;
    }
    return 0;
  }

  // The length the current answer declares, 0 when none: libcurl may still report the
  // length of a redirect it followed, or a Content-Length it ignores for a chunked answer.
  static curl_off_t declared_length(const Transfer& t) {
    if (t.ignore_length) return 0;
    curl_off_t length = 0;
    for (const auto& [name, value] : t.response.headers) {
      if (iequals(name, "transfer-encoding")) return 0;
      if (iequals(name, "content-length")) length = std::strtoll(value.c_str(), nullptr, 10);
    }
    return std::max<curl_off_t>(length, 0);
  }

  static TransferCounts counts(curl_off_t dlnow, curl_off_t dltotal, curl_off_t ulnow, curl_off_t ultotal) {
    auto count = [](curl_off_t n) { return static_cast<std::uint64_t>(std::max<curl_off_t>(n, 0)); };
    return {count(dlnow), count(dltotal), count(ulnow), count(ultotal)};
  }

  // Returning anything but the size given makes libcurl end the transfer.
  static size_t on_body(char* data, size_t size, size_t n, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    try {
      const std::size_t held = t->response.blocks ? t->response.blocks->size() : t->response.body.size();
      if (t->request.max_body && held + size * n > *t->request.max_body) {
        t->failure = std::make_exception_ptr(BodyTooLarge(*t->request.max_body));
        return 0;
      }
      if (t->response.blocks) {
        t->response.blocks->append(std::string_view(data, size * n));
        if (t->request.on_body_bytes) t->request.on_body_bytes(*t->response.blocks, declared_length(*t));
        return size * n;
      }
      auto& body = t->response.body;
      if (t->request.max_body) grow_within(body, size * n, *t->request.max_body);
      body.append(data, size * n);
    } catch (...) {
      t->failure = std::current_exception();
      return 0;
    }
    return size * n;
  }

  // A bounded answer that did not declare its length gets room for the whole limit (up
  // to 1 GiB at first) the first time it outgrows its buffer: pages are touched only
  // as bytes arrive, and no growth step copies it into a buffer past the limit.
  // (libstdc++'s reserve rounds up to double the old capacity, so the room is made in
  // a fresh string.)
  static void grow_within(std::string& body, std::size_t more, std::uint64_t limit) {
    const std::uint64_t needed = body.size() + more;
    if (needed <= body.capacity()) return;
    constexpr std::uint64_t first_room = 1ULL << 30;
    const std::uint64_t room = std::min(limit, std::max({needed, first_room, std::uint64_t{body.capacity()} * 2}));
    std::string bigger;
    bigger.reserve(static_cast<std::size_t>(room));
    bigger.append(body);
    body.swap(bigger);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* arg) {
    auto* t = static_cast<Transfer*>(arg);
    t->header_bytes += size * n;
    if (t->header_bytes > max_header_bytes) {
      t->failure = std::make_exception_ptr(TransportError(
          "RemoteProtocolError", "Answer headers larger than " + std::to_string(max_header_bytes) + " bytes", false));
      return 0;
    }
    try {
      take_header(*t, std::string_view(data, size * n));
    } catch (...) {
      t->failure = std::current_exception();
      return 0;
    }
    return t->failure ? 0 : size * n;
  }

  static void take_header(Transfer& t, std::string_view raw) {
    std::string line(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      t.response.headers.clear();  // a new answer after a redirect
      ++t.answers;
      if (!t.window_start) t.window_start = Clock::now();
      const auto space = line.find(' ');
      const long status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
      // A followed redirect's body is skipped by libcurl, so its length does not count.
      t.ignore_length = t.request.follow_redirects && status >= 300 && status < 400;
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (iequals(name, "content-length") && !t.ignore_length) {
      const unsigned long long length = std::strtoull(value.c_str(), nullptr, 10);
      if (t.request.max_body && length > *t.request.max_body) {
        t.failure = std::make_exception_ptr(BodyTooLarge(*t.request.max_body));
        return;
      }
      // Reserve once so a large download does not grow by doubling, and blocks receive
      // it into one piece.
      constexpr unsigned long long max_reserve = 1ULL << 30;
      if (t.response.blocks)
        t.response.blocks->reserve(static_cast<std::size_t>(std::min(length, max_reserve)));
      else if (length > 0 && length <= max_reserve)
        t.response.body.reserve(length);
    }
    t.response.headers.emplace_back(std::move(name), std::move(value));
  }

  // --- our side ---

  void arm(const std::shared_ptr<Watch>& watch) {
    if (watch->want & CURL_POLL_IN) arm_wait(watch, tcp::socket::wait_read, &Watch::read_pending, CURL_CSELECT_IN);
    if (watch->want & CURL_POLL_OUT) arm_wait(watch, tcp::socket::wait_write, &Watch::write_pending, CURL_CSELECT_OUT);
    if ((watch->want & CURL_POLL_OUT) && connect_failure_is_an_error_event)
      arm_wait(watch, tcp::socket::wait_error, &Watch::error_pending, CURL_CSELECT_ERR);
  }

  // One wait per kind at a time. A wait that fails tells libcurl of an error on the
  // socket, so a reset or refused connection is not taken for silence; a cancelled
  // one (curl stopped watching) arms again only if curl wants the socket again since.
  void arm_wait(const std::shared_ptr<Watch>& watch, tcp::socket::wait_type type, bool Watch::*pending,
                int ready_event) {
    if ((*watch).*pending) return;
    (*watch).*pending = true;
    watch->socket.async_wait(type,
                             [weak = weak_from_this(), watch, pending, ready_event](boost::system::error_code ec) {
                               (*watch).*pending = false;
                               auto impl = weak.lock();
                               if (!impl || watch->dead) return;
                               if (ec == asio::error::operation_aborted)
                                 impl->arm(watch);
                               else
                                 impl->socket_ready(watch, ec ? CURL_CSELECT_ERR : ready_event);
                             });
  }

  void socket_ready(const std::shared_ptr<Watch>& watch, int events) {
    if (closed) return;
    int running = 0;
    curl_multi_socket_action(multi.get(), watch->socket.native_handle(), events, &running);
    collect_finished();
    if (!watch->dead) arm(watch);
  }

  void stop_watching(curl_socket_t fd) {
    auto it = watches.find(fd);
    if (it == watches.end()) return;
    auto watch = it->second;
    watch->want = 0;
    boost::system::error_code ec;
    watch->socket.cancel(ec);
    if (watch->owned) return;  // stays ours until libcurl closes it
    watch->dead = true;
    watch->socket.release(ec);
    watches.erase(it);
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      finish(easy, result);
    }
  }

  void finish(CURL* easy, CURLcode result) {
    auto it = transfers.find(easy);
    if (it == transfers.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    std::exception_ptr failure = t->failure;
    if (!failure && result == CURLE_OK) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t->response.status);
      failure = report_final_progress(*t);
    } else if (!failure) {
      failure = std::make_exception_ptr(error_for(result, t->error_buffer));
    }
    complete(std::move(t), failure);
  }

  static std::exception_ptr report_final_progress(Transfer& t) {
    if (!t.request.on_progress) return nullptr;
    curl_off_t received = 0, sent = 0, send_total = -1;
    const curl_off_t receive_total = declared_length(t);
    curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_UPLOAD_T, &send_total);
    try {
      t.request.on_progress(counts(received, receive_total, sent, send_total));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  void fail(CURL* easy, TransportError error) { fail(easy, std::make_exception_ptr(std::move(error))); }

  void fail(CURL* easy, std::exception_ptr failure) {
    auto it = transfers.find(easy);
    if (it == transfers.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    complete(std::move(t), std::move(failure));
  }

  void complete(std::unique_ptr<Transfer> t, std::exception_ptr failure) {
    if (t->added) curl_multi_remove_handle(multi.get(), t->easy.get());
    t->watchdog.cancel();
    release_slot();
    auto completion = std::move(t->completion);
    // Completed from the loop, never from inside libcurl's own processing.
    asio::post(executor, [completion = std::move(completion), failure, response = std::move(t->response)]() mutable {
      completion->complete(failure, std::move(response));
    });
  }

  void release_slot() {
    --active;
    if (!slot_waiters.empty()) slot_waiters.front()->cancel();
  }

  std::chrono::milliseconds watchdog_tick() const {
    const auto shortest = std::min(options.read_timeout, options.write_timeout);
    return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  }

  void arm_watchdog(Transfer* t) {
    t->watchdog.expires_after(watchdog_tick());
    t->watchdog.async_wait([weak = weak_from_this(), easy = t->easy.get()](boost::system::error_code ec) {
      auto impl = weak.lock();
      if (ec || !impl || impl->closed) return;
      impl->check_stall(easy);
    });
  }

  void check_stall(CURL* easy) {
    auto it = transfers.find(easy);
    if (it == transfers.end()) return;
    Transfer* t = it->second.get();
    if (t->request.on_tick) {
      try {
        t->request.on_tick();
      } catch (...) {
        fail(easy, std::current_exception());
        return;
      }
    }
    const auto now = Clock::now();
    if (const auto& total = t->request.total_timeout; total && now - t->begun > *total) {
      fail(easy,
           TransportError("TotalTimeout",
                          "The transfer took longer than " + std::to_string(total->count()) + " ms in all", true));
      return;
    }
    if (!t->io_started) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) {
        t->io_started = true;
        t->last_activity = now;
      }
    } else {
      const bool sending = t->ul_total > 0 && t->ul_seen < t->ul_total;
      const auto limit = sending ? options.write_timeout : options.read_timeout;
      if (now - t->last_activity > limit) {
        fail(easy, sending ? TransportError("WriteTimeout",
                                            "No data could be sent for " + std::to_string(limit.count()) + " ms", true)
                           : TransportError("ReadTimeout",
                                            "No data arrived for " + std::to_string(limit.count()) + " ms", true));
        return;
      }
      if (!sending && too_slow(*t, now)) {
        fail(easy, TransportError("ReadTimeout",
                                  "Less than " + std::to_string(options.min_receive_speed) +
                                      " bytes per second arrived over " +
                                      std::to_string(options.min_speed_window.count()) + " ms",
                                  true));
        return;
      }
    }
    arm_watchdog(t);
  }

  // Measured in whole windows from the first status line on.
  bool too_slow(Transfer& t, Clock::time_point now) const {
    if (!t.window_start || now - *t.window_start < options.min_speed_window) return false;
    const double seconds = std::chrono::duration<double>(options.min_speed_window).count();
    const bool slow = static_cast<double>(t.dl_seen - t.window_received) < options.min_receive_speed * seconds;
    t.window_start = now;
    t.window_received = t.dl_seen;
    return slow;
  }

  asio::awaitable<void> take_slot() {
    while (active >= options.max_connections) {
      asio::steady_timer wait(executor);
      wait.expires_after(options.pool_timeout);
      slot_waiters.push_back(&wait);
      auto position = std::prev(slot_waiters.end());
      auto [ec] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      slot_waiters.erase(position);
      if (closed) throw TransportError("TransportError", "HTTP client closed", false);
      if (!ec && active >= options.max_connections)
        throw TransportError("PoolTimeout",
                             "No free connection within " + std::to_string(options.pool_timeout.count()) + " ms", true);
    }
    ++active;
  }

  void configure(Transfer& t) {
    t.easy = new_easy_handle();
    CURL* easy = t.easy.get();
    const HttpRequest& r = t.request;
    set_option(easy, CURLOPT_URL, r.url.c_str());
    set_option(easy, CURLOPT_PRIVATE, &t);
    set_option(easy, CURLOPT_NOSIGNAL, 1L);
    set_option(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
    set_option(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_option(easy, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
    set_option(easy, CURLOPT_MAXREDIRS, 20L);
    // The path goes out as the caller built it: newer libcurl would otherwise decode an
    // escaped "%2E%2E" in an id into a "..", and fold it.
    set_option(easy, CURLOPT_PATH_AS_IS, 1L);
    set_security_options(easy);
    if (!options.ca_file.empty()) set_option(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    // Schannel: where a school or office blocks the revocation servers, an unanswered
    // check does not fail the request (a certificate known to be revoked still does).
    set_option(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (t.proxy) set_option(easy, CURLOPT_PROXY, t.proxy->c_str());
    set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    set_option(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
    set_option(easy, CURLOPT_OPENSOCKETDATA, this);
    set_option(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
    set_option(easy, CURLOPT_CLOSESOCKETDATA, this);
    set_option(easy, CURLOPT_NOPROGRESS, 0L);
    set_option(easy, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    set_option(easy, CURLOPT_XFERINFODATA, &t);
    set_option(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set_option(easy, CURLOPT_WRITEDATA, &t);
    set_option(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set_option(easy, CURLOPT_HEADERDATA, &t);

    for (const auto& [name, value] : r.headers) append_header(t.header_list, name + ": " + value);
    // No "Expect: 100-continue" round trip before a body.
    append_header(t.header_list, "Expect:");
    set_option(easy, CURLOPT_HTTPHEADER, t.header_list.get());

    if (!r.multipart.empty()) {
      set_mime_body(t);
    } else if (r.method == "POST" || !r.body.empty()) {
      BodyReader* reader = add_reader(t, nullptr, {r.body});
      set_option(easy, CURLOPT_POST, 1L);
      set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set_option(easy, CURLOPT_READFUNCTION, &BodyReader::read);
      set_option(easy, CURLOPT_READDATA, reader);
      set_option(easy, CURLOPT_SEEKFUNCTION, &BodyReader::seek);
      set_option(easy, CURLOPT_SEEKDATA, reader);
    } else {
      set_option(easy, CURLOPT_HTTPGET, 1L);
    }
    if (r.method != "GET" && r.method != "POST") set_option(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // A pooled connection may have died unseen; libcurl would then resend on its own.
    if (r.method != "GET") set_option(easy, CURLOPT_FRESH_CONNECT, 1L);
  }

  static BodyReader* add_reader(Transfer& t, std::shared_ptr<const void> owner, std::vector<std::string_view> pieces) {
    auto reader = std::make_unique<BodyReader>();
    reader->owner = std::move(owner);
    for (const auto piece : pieces) reader->size += piece.size();
    reader->pieces = std::move(pieces);
    reader->answers = &t.answers;
    t.readers.push_back(std::move(reader));
    return t.readers.back().get();
  }

  static void set_mime_body(Transfer& t) {
    t.mime.reset(curl_mime_init(t.easy.get()));
    if (!t.mime) throw std::runtime_error("libcurl could not create a multipart body");
    for (const auto& p : t.request.multipart) {
      curl_mimepart* part = curl_mime_addpart(t.mime.get());
      if (!part) throw std::runtime_error("libcurl could not add a multipart part");
      BodyReader* reader = add_reader(t, p.data.owner(), p.pieces());
      const bool described = curl_mime_name(part, p.name.c_str()) == CURLE_OK &&
                             (!p.filename || curl_mime_filename(part, p.filename->c_str()) == CURLE_OK) &&
                             curl_mime_type(part, p.content_type.c_str()) == CURLE_OK &&
                             curl_mime_data_cb(part, static_cast<curl_off_t>(reader->size), &BodyReader::read,
                                               &BodyReader::seek, nullptr, reader) == CURLE_OK;
      if (!described) throw std::runtime_error("libcurl could not describe the multipart part " + p.name);
    }
    set_option(t.easy.get(), CURLOPT_MIMEPOST, t.mime.get());
  }

  void start(std::unique_ptr<Transfer> t, Completion completion) {
    t->completion = std::move(completion);
    try {
      configure(*t);
    } catch (const std::exception& e) {
      complete(std::move(t), std::make_exception_ptr(TransportError("TransportError", e.what(), false)));
      return;
    }
    CURL* easy = t->easy.get();
    Transfer* raw = t.get();
    transfers.emplace(easy, std::move(t));
    arm_watchdog(raw);
    // Adding the handle only asks libcurl for a timer; the work starts from the loop.
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
      fail(easy, TransportError("TransportError", "Could not start the request", false));
      return;
    }
    raw->added = true;
  }

  void shut_down() {
    if (closed) return;
    closed = true;
    while (!transfers.empty())
      fail(transfers.begin()->first, TransportError("TransportError", "HTTP client closed", false));
    for (auto* waiter : slot_waiters) waiter->cancel();
    timer.cancel();
    multi.reset();  // closes the pooled connections
    watches.clear();
  }
};

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {
  impl_->open();
}

HttpClient::~HttpClient() { impl_->shut_down(); }

void HttpClient::close() { impl_->shut_down(); }

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  auto impl = impl_;
  if (impl->closed) throw TransportError("TransportError", "HTTP client closed", false);
  std::optional<std::string> proxy = co_await impl->system_proxy.proxy_for(request.url);
  if (impl->closed) throw TransportError("TransportError", "HTTP client closed", false);
  co_await impl->take_slot();
  auto transfer = std::make_unique<Transfer>(impl->executor);
  transfer->request = std::move(request);
  transfer->proxy = std::move(proxy);
  if (transfer->request.body_in_blocks) {
    const std::uint64_t most = transfer->request.max_body.value_or(ByteBlocks::npos);
    transfer->response.blocks =
        std::make_shared<ByteBlocks>(static_cast<std::size_t>(std::min<std::uint64_t>(most, ByteBlocks::npos)));
  }
  auto initiation = [impl, &transfer](auto handler) mutable {
    impl->start(std::move(transfer), std::make_unique<CompletionHolder<decltype(handler)>>(std::move(handler)));
  };
  HttpResponse response = co_await asio::async_initiate<const asio::use_awaitable_t<>&, CompletionSignature>(
      std::move(initiation), asio::use_awaitable);
  co_return response;
}

}  // namespace bridge
