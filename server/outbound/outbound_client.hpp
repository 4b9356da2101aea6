#pragma once
// The one outbound client the service shares: made by the start hook on the loop,
// closed by the stop hook. Service thread only.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "server/outbound/http_client.hpp"

namespace bridge {

class OutboundClient {
 public:
  explicit OutboundClient(HttpClientOptions options) : options_(std::move(options)) {}

  // What the client is made with; tests shorten its time-outs before the start.
  HttpClientOptions& options() { return options_; }

  void open(boost::asio::any_io_executor executor);
  void close();
  bool is_open() const { return client_ != nullptr; }

  // Fails with "HTTP client not initialised" outside the service's life.
  std::shared_ptr<HttpClient> get() const;

 private:
  HttpClientOptions options_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace bridge
