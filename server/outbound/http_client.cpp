#include "server/outbound/http_client.hpp"

#include <algorithm>
#include <unordered_map>

#include <curl/curl.h>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/outbound/connection_slots.hpp"
#include "server/outbound/curl_failure.hpp"
#include "server/outbound/curl_socket_bridge.hpp"
#include "server/outbound/request_proxy.hpp"
#include "server/outbound/request_setup.hpp"
#include "server/outbound/transfer.hpp"
#include "server/outbound/transfer_callbacks.hpp"

// How the time-outs are realised:
//  - connect: CURLOPT_CONNECTTIMEOUT_MS (name resolution, TCP and TLS together);
//  - read, write, the speed floor and a request's total_timeout: a watchdog per
//    transfer (transfer_watchdog.hpp), fed by the progress callback and looked at on a
//    timer of the transfer's own;
//  - pool: at most max_connections transfers run (connection_slots.hpp).

namespace bridge {
namespace asio = boost::asio;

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

TransportError client_closed() { return TransportError(TransportFailure::transport_error, "HTTP client closed"); }

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  Impl(asio::any_io_executor ex, HttpClientOptions opts)
      : executor(std::move(ex)),
        options(std::move(opts)),
        slots(options.max_connections, options.pool_timeout),
        sockets(std::make_shared<CurlSocketBridge>(executor,
                                                   [this](CURL* easy, CURLcode result) { finish(easy, result); })) {}

  asio::any_io_executor executor;
  HttpClientOptions options;
  ConnectionSlots slots;
  // Held by this alone (its waits hold it weakly), so it never calls a finished Impl.
  std::shared_ptr<CurlSocketBridge> sockets;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
  bool closed = false;
  RequestProxy proxy;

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
      failure = std::make_exception_ptr(transport_error_of(result, t->error_buffer));
    }
    complete(std::move(t), failure);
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
    if (t->added) curl_multi_remove_handle(sockets->multi(), t->easy.get());
    t->tick.cancel();
    slots.give_back();
    auto completion = std::move(t->completion);
    // Completed from the loop, never from inside libcurl's own processing.
    asio::post(executor, [completion = std::move(completion), failure, response = std::move(t->response)]() mutable {
      completion->complete(failure, std::move(response));
    });
  }

  void arm_watchdog(Transfer* t) {
    t->tick.expires_after(t->watchdog.interval());
    t->tick.async_wait([weak = weak_from_this(), easy = t->easy.get()](boost::system::error_code ec) {
      auto impl = weak.lock();
      if (ec || !impl || impl->closed) return;
      impl->look_at(easy);
    });
  }

  void look_at(CURL* easy) {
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
    if (auto failure = t->watchdog.look(std::chrono::steady_clock::now(), t->watchdog.started() || under_way(easy))) {
      fail(easy, std::move(*failure));
      return;
    }
    arm_watchdog(t);
  }

  // The request has gone out: libcurl's pre-transfer time is set.
  static bool under_way(CURL* easy) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    return pretransfer > 0;
  }

  void start(std::unique_ptr<Transfer> t, Completion completion) {
    t->completion = std::move(completion);
    try {
      set_up_transfer(*t, options, *sockets);
    } catch (const std::exception& e) {
      complete(std::move(t), std::make_exception_ptr(TransportError(TransportFailure::transport_error, e.what())));
      return;
    }
    CURL* easy = t->easy.get();
    Transfer* raw = t.get();
    transfers.emplace(easy, std::move(t));
    arm_watchdog(raw);
    // Adding the handle only asks libcurl for a timer; the work starts from the loop.
    if (curl_multi_add_handle(sockets->multi(), easy) != CURLM_OK) {
      fail(easy, TransportError(TransportFailure::transport_error, "Could not start the request"));
      return;
    }
    raw->added = true;
  }

  void shut_down() {
    if (closed) return;
    closed = true;
    while (!transfers.empty()) fail(transfers.begin()->first, client_closed());
    slots.close();
    sockets->close();
  }
};

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {
  impl_->sockets->open();
}

HttpClient::~HttpClient() { impl_->shut_down(); }

void HttpClient::close() { impl_->shut_down(); }

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  auto impl = impl_;
  if (impl->closed) throw client_closed();
  std::optional<std::string> proxy = co_await impl->proxy.proxy_for(request.url);
  if (impl->closed) throw client_closed();
  co_await impl->slots.take();
  auto transfer = std::make_unique<Transfer>(impl->executor, std::move(request), impl->options);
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
