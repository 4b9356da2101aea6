#include "server/outbound/outbound_client.hpp"

#include <stdexcept>

namespace bridge {

void OutboundClient::open(boost::asio::any_io_executor executor) {
  client_ = std::make_shared<HttpClient>(std::move(executor), options_);
}

void OutboundClient::close() {
  if (client_) client_->close();
  client_.reset();
}

std::shared_ptr<HttpClient> OutboundClient::get() const {
  if (!client_) throw std::runtime_error("HTTP client not initialised");
  return client_;
}

}  // namespace bridge
