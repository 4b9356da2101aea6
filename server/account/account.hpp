#pragma once
// The connected Roblox account: its tokens, the authorizations handed out and not yet
// used, the one refresh that concurrent requests share, and the status body made from
// the tokens. Service thread only, but for the token store, which the window reads.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/account/pending_authorizations.hpp"
#include "server/account/status_route.hpp"
#include "server/account/token_store.hpp"

namespace bridge {

class ServiceFrame;
class OutboundClient;

// What a token that Roblox refused (401) gives way to.
struct TokenRenewal {
  std::optional<std::string> token;  // the token to try once more with
  bool ended = false;                // the connection is over: the store is empty
};

class Account {
 public:
  // The refresh runs on the frame's loop, with its settings, log and clock, through
  // the shared outbound client.
  Account(ServiceFrame& frame, OutboundClient& outbound) : frame_(frame), outbound_(outbound) {}
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  TokenStore& tokens() { return tokens_; }
  const TokenStore& tokens() const { return tokens_; }
  PendingAuthorizations& pending_authorizations() { return pending_authorizations_; }

  // The body of GET /status, made again only when the tokens changed since.
  const std::string& status_text() { return status_body_cache_.text(tokens_); }

  // One refresh grant; true when the store now holds fresh tokens. Requests that need
  // a refresh while one is under way share it. Roblox refusing the grant (400, 401)
  // is final, as its refresh tokens work once: the store is emptied.
  boost::asio::awaitable<bool> refresh_access_token();

  // The access token to use now, refreshed first when it expires within 60 s; nothing
  // when there is no account or the refresh failed.
  boost::asio::awaitable<std::optional<std::string>> valid_access_token();

  // Roblox answered 401 to a call made with `rejected`: one refresh, unless the store
  // already moved on to another token. Nothing to retry with when no refresh was
  // possible (no refresh token, or a passing failure); `ended` when it was refused.
  boost::asio::awaitable<TokenRenewal> renew_rejected_token(const std::string& rejected);

 private:
  struct RefreshInFlight;
  boost::asio::awaitable<bool> refresh_once();

  ServiceFrame& frame_;
  OutboundClient& outbound_;
  PendingAuthorizations pending_authorizations_;
  TokenStore tokens_;
  StatusBodyCache status_body_cache_;
  std::shared_ptr<RefreshInFlight> refresh_in_flight_;
};

}  // namespace bridge
