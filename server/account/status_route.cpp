#include "server/account/status_route.hpp"

#include "server/account/account.hpp"
#include "server/settings.hpp"

namespace bridge {

nlohmann::ordered_json status_body(const TokenStore& tokens) {
  const auto snapshot = tokens.snapshot();
  const bool connected = snapshot && !snapshot->access_token.empty();
  nlohmann::ordered_json user_info = nullptr;
  if (snapshot && snapshot->user_info) user_info = user_info_json(*snapshot->user_info);
  return {{"status", "ok"},
          {"service", SERVICE_NAME},
          {"version", SERVICE_VERSION},
          {"connected", connected},
          {"user_info", user_info}};
}

const std::string& StatusBodyCache::text(const TokenStore& tokens) {
  // The generation is read before the tokens: a write in between only makes the next
  // request build the text again.
  const std::uint64_t generation = tokens.generation();
  if (generation_ != generation) {
    text_ = json_response(status_body(tokens)).body;
    generation_ = generation;
  }
  return text_;
}

boost::asio::awaitable<Response> status(Account& account, const Request&) {
  Response r;
  r.body = account.status_text();
  co_return r;
}

}  // namespace bridge
