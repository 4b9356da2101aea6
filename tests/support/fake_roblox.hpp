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
  std::set<std::string> revoked_tokens() const;
  // Puts a refresh token into circulation, as an earlier exchange would have.
  void issue_refresh_token(const std::string& token);
  void issue_access_token(const std::string& token);

 private:
  struct Grant {
    std::string code_challenge;
    std::string redirect_uri;
  };
  FakeAnswer authorize(const RecordedRequest& r);
  FakeAnswer token(const RecordedRequest& r);
  FakeAnswer userinfo(const RecordedRequest& r);
  FakeAnswer revoke(const RecordedRequest& r);
  FakeAnswer create_asset(const RecordedRequest& r);
  FakeAnswer get_operation(const RecordedRequest& r);
  bool bearer_valid(const RecordedRequest& r) const;
  nlohmann::json operation_json(const std::string& id, bool done);
  struct Operation {
    OperationPlan plan;
    int polls = 0;
    std::string asset_id;
    std::string display_name;
  };
  bool client_authenticated(const RecordedRequest& r) const;
  nlohmann::json issue_tokens();

  FakeRobloxOptions options_;
  mutable std::mutex mutex_;
  nlohmann::json claims_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> revoked_;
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
