#pragma once
// GET /status: the service is up, and which Roblox account is connected.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class Account;
class TokenStore;

// The body of GET /status, read from memory only.
nlohmann::ordered_json status_body(const TokenStore& tokens);

// The status body as text, made again only when the token store has changed since.
// Service thread only.
class StatusBodyCache {
 public:
  const std::string& text(const TokenStore& tokens);

 private:
  std::optional<std::uint64_t> generation_;
  std::string text_;
};

boost::asio::awaitable<Response> status(Account& account, const Request& request);

}  // namespace bridge
