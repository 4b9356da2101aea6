#pragma once
// A stand-in for Roblox over HTTPS that holds the bridge to Roblox's published contract
// (the pages in roblox-docs/): OAuth 2.0 with PKCE (authorize, token, userinfo, revoke)
// with single-use refresh tokens and sessions that revocation ends, and Assets v1
// (create, get operation, get asset) with moderation states and Roblox's error bodies.
// Tests override any path through server().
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
  // Empty: the app is registered as a public client (client id in the form, PKCE).
  std::string client_secret = "RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR";
  int access_token_seconds = 900;
  unsigned short port = 0;  // 0: any free port
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string content;
};
std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body);

// What Roblox does with the next asset creations.
struct OperationPlan {
  bool done_at_creation = false;        // the creation answer is already done
  int done_after_polls = 1;             // else done at this poll of the operation
  std::optional<nlohmann::json> error;  // done with this error instead of an asset
  bool numeric_asset_id = false;        // assetId as a JSON number
  bool no_asset_id = false;             // done with an empty response
  // moderationResult.moderationState of the finished asset, as Roblox spells it
  // ("Approved", "MODERATION_STATE_REVIEWING", ...); empty: no moderationResult.
  std::string moderation = "Approved";
};

// An asset creation as the fake received it.
struct CreatedAsset {
  std::string operation_id;
  std::string request_json;
  std::optional<std::string> file_name;
  std::string content_type;
  std::string file_bytes;
};

class FakeRoblox {
 public:
  explicit FakeRoblox(FakeRobloxOptions options = {});

  FakeServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  const std::string& ca_file() const { return server_.ca_file(); }

  // The claims userinfo answers with (sub, name, nickname, preferred_username, ...).
  void set_claims(nlohmann::json claims);

  // What a browser does with the bridge's auth_url: the fake signs the user in at once
  // and redirects; this is the query that redirect carries to the callback.
  std::string callback_query_for(const std::string& auth_url) const;

  // Drops every handler a test put over the defaults.
  void reset_overrides() { server_.drop_handlers_after(default_handlers_); }

  void set_plan(OperationPlan plan);
  std::vector<CreatedAsset> created() const;
  // Serves `bytes` at GET <origin><path> (model downloads).
  void add_download(const std::string& path, std::string bytes, std::string content_type = "application/octet-stream");

  // Tokens as the fake knows them.
  bool access_token_valid(const std::string& token) const;
  bool refresh_token_valid(const std::string& token) const;
  // Every token the revoke endpoint was sent, in order.
  std::vector<std::string> revoke_requests() const;
  // Puts tokens into circulation, as an earlier exchange would have: all of one
  // session (a new one once that ended), with every scope, unless `scopes` says otherwise.
  void issue_refresh_token(const std::string& token);
  void issue_access_token(const std::string& token, std::string scopes = "openid profile asset:read asset:write");
  // The user removes the app's access at Roblox: the session of `token` ends.
  void end_session_of(const std::string& token);

  // The moderation state GET /assets/v1/assets/{id} answers with from now on.
  void set_moderation(const std::string& asset_id, std::string state);
  std::string asset_id_of(const std::string& operation_id) const;

 private:
  struct Grant {
    std::string code_challenge;
    std::string redirect_uri;
    std::string scope;
  };
  struct Session {
    std::string scope;
    bool ended = false;
  };
  FakeAnswer authorize(const RecordedRequest& r);
  FakeAnswer token(const RecordedRequest& r);
  FakeAnswer userinfo(const RecordedRequest& r);
  FakeAnswer revoke(const RecordedRequest& r);
  FakeAnswer create_asset(const RecordedRequest& r);
  FakeAnswer get_operation(const RecordedRequest& r);
  FakeAnswer get_asset(const RecordedRequest& r);
  // Nothing when the bearer token may make a call needing `scope`, else the refusal.
  std::optional<FakeAnswer> refuse_bearer(const RecordedRequest& r, const std::string& scope) const;
  std::optional<FakeAnswer> refuse_client(const RecordedRequest& r,
                                          const std::map<std::string, std::string>& form) const;
  nlohmann::json operation_json(const std::string& id, bool done);
  nlohmann::json asset_json(const std::string& operation_id) const;
  struct Operation {
    OperationPlan plan;
    int polls = 0;
    std::string asset_id;
    std::string display_name;
    std::string moderation;
  };
  nlohmann::json issue_tokens(std::size_t session);
  std::size_t new_session(std::string scope);
  bool token_alive(const std::map<std::string, std::size_t>& tokens, const std::string& token) const;

  FakeRobloxOptions options_;
  mutable std::mutex mutex_;
  nlohmann::json claims_;
  std::map<std::string, Grant> codes_;
  std::vector<Session> sessions_;
  std::map<std::string, std::size_t> access_tokens_;   // token -> session
  std::map<std::string, std::size_t> refresh_tokens_;  // unspent refresh token -> session
  std::optional<std::size_t> issued_session_;          // of the tokens tests put into circulation
  std::vector<std::string> revoke_requests_;
  int counter_ = 0;
  std::size_t default_handlers_ = 0;
  OperationPlan plan_;
  std::map<std::string, Operation> operations_;
  std::vector<CreatedAsset> created_;
  long long next_asset_id_ = 100000000001;
  // Last, so it stops and joins its thread before anything its handlers use goes away.
  FakeServer server_;
};

// Decoded query or form parameters.
std::map<std::string, std::string> parse_form(const std::string& text);

}  // namespace bridge::testing
