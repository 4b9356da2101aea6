#pragma once
// A stand-in for Roblox over HTTPS: OAuth 2.0 with PKCE (authorize, token, userinfo,
// revoke) behaving as Roblox documents it. Tests override any path through server().
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.hpp"

namespace bridge::testing {

struct FakeRobloxOptions {
  std::string client_id = "1234567890123456789";
  std::string client_secret = "RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR";
  int access_token_seconds = 900;
  unsigned short port = 0;  // 0: any free port
};

class FakeRoblox {
 public:
  explicit FakeRoblox(FakeRobloxOptions options = {});

  FakeServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  const std::string& ca_file() const { return server_.ca_file(); }

  // The claims userinfo answers with (sub, name, nickname, preferred_username, ...).
  void set_claims(nlohmann::json claims);

  // Drops every handler a test put over the defaults.
  void reset_overrides() { server_.drop_handlers_after(default_handlers_); }

  // Tokens as the fake knows them.
  bool access_token_valid(const std::string& token) const;
  std::set<std::string> revoked_tokens() const;
  // Puts a refresh token into circulation, as an earlier exchange would have.
  void issue_refresh_token(const std::string& token);

 private:
  struct Grant {
    std::string code_challenge;
    std::string redirect_uri;
  };
  FakeAnswer authorize(const RecordedRequest& r);
  FakeAnswer token(const RecordedRequest& r);
  FakeAnswer userinfo(const RecordedRequest& r);
  FakeAnswer revoke(const RecordedRequest& r);
  bool client_authenticated(const RecordedRequest& r) const;
  nlohmann::json issue_tokens();

  FakeRobloxOptions options_;
  FakeServer server_;
  mutable std::mutex mutex_;
  nlohmann::json claims_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> revoked_;
  int counter_ = 0;
  std::size_t default_handlers_ = 0;
};

// Decoded query or form parameters.
std::map<std::string, std::string> parse_form(const std::string& text);

}  // namespace bridge::testing
