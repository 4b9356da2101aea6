#pragma once
// One request in flight: what was asked, what has arrived, and the handles libcurl sends
// it with.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/outbound/body_reader.hpp"
#include "server/outbound/curl_handles.hpp"
#include "server/outbound/http_client.hpp"
#include "server/outbound/progress_gate.hpp"
#include "server/outbound/transfer_watchdog.hpp"

namespace bridge {

// The shortest gap between two progress reports of one transfer.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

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

inline WatchdogLimits watchdog_limits(const HttpClientOptions& options, const HttpRequest& request) {
  return {options.read_timeout, options.write_timeout, options.min_receive_speed, options.min_speed_window,
          request.total_timeout};
}

// Members are destroyed in reverse order: the easy handle goes first, then the header
// list and the MIME body it used, then their readers.
struct Transfer {
  Transfer(boost::asio::any_io_executor ex, HttpRequest request_in, const HttpClientOptions& options)
      : request(std::move(request_in)),
        tick(ex),
        watchdog(watchdog_limits(options, request), std::chrono::steady_clock::now()) {}
  HttpRequest request;
  std::vector<std::unique_ptr<BodyReader>> readers;
  HeaderList header_list;
  MimeHandle mime;
  char error_buffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy;
  bool added = false;  // to the multi handle
  HttpResponse response;
  Completion completion;
  boost::asio::steady_timer tick;  // when the watchdog looks next
  TransferWatchdog watchdog;
  std::exception_ptr failure;    // thrown or decided inside one of libcurl's callbacks
  std::uint64_t answers = 0;     // status lines seen, redirects included
  std::size_t header_bytes = 0;  // of every answer so far
  bool ignore_length = false;    // the current answer is a redirect that will be followed
  ProgressGate progress_gate{PROGRESS_INTERVAL};
  std::optional<std::string> proxy;  // CURLOPT_PROXY; unset: libcurl reads the environment
};

}  // namespace bridge
