// Every route against what a browser says about where a request comes from (Origin,
// Sec-Fetch-Site): the routes that change state or spend the user's Roblox account serve
// tools and the web app's own requests, and refuse other sites' pages (an <img>, a link,
// a form, a fetch) with 403 before anything reaches Roblox; the other routes serve all.
#include <gtest/gtest.h>

#include "server/http/request_guard.hpp"
#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;

class FetchMetadata : public UploadFixture {
 protected:
  FetchMetadata()  // POST /connect opens no browser
      : UploadFixture([](TestServiceOptions& options) { options.seams.open_url = [](const std::string&) {}; }) {
    // The model that the /import row asks for, served locally.
    models.on("GET", "/quick.glb", [](const RecordedRequest&) { return file_answer("glTF quick"); });
  }
  // Runs before each request, so that an earlier row such as /disconnect does not decide what a
  // later one finds.
  void connect_account() {
    service.on_loop([&] {
      service.bridge().account().tokens().set(
          {"at-test", "rt-test", UPLOAD_T0 + 3600, UserInfo{"2000001", "ann_1", "Ann"}});
    });
  }
};

TEST_F(FetchMetadata, RoutesThatChangeStateOrUseTheAccountServeOnlyToolsAndTheWebApp) {
  // Both guarded rules expect the same refusals; account_use also expects a served request to
  // reach Roblox once, and has its own refusal texts.
  enum class Rule { open, state_change, account_use };
  struct Route {
    const char* method;
    std::string target;
    Rule rule;
  };
  const std::string import_body = json{{"modelUrl", model_url("/quick.glb")}}.dump();
  const Route routes[] = {
      {"GET", "/status", Rule::open},
      {"GET", "/roblox/authorize", Rule::state_change},
      {"POST", "/connect", Rule::state_change},
      {"GET", "/roblox/callback?code=c&state=s", Rule::open},  // Roblox sends the browser here from its site
      {"POST", "/import", Rule::state_change},
      {"GET", "/upload-status/op-fm", Rule::account_use},
      {"HEAD", "/upload-status/op-fm", Rule::account_use},
      {"POST", "/disconnect", Rule::state_change},
      {"HEAD", "/events", Rule::open},
      {"POST", "/focus", Rule::state_change},
  };
  struct Sender {
    const char* name;
    std::optional<std::string> origin;
    std::optional<std::string> fetch_site;
    bool from_another_site;
  };
  // Without an Origin, Sec-Fetch-Site decides: absent, none and same-origin pass, cross-site and
  // same-site do not. With an Origin, the origin decides: the web app passes although its requests
  // are cross-site, and a foreign origin is refused even when Sec-Fetch-Site is absent.
  const Sender senders[] = {
      {"a tool", std::nullopt, std::nullopt, false},
      {"typed into the address bar", std::nullopt, "none", false},
      {"the bridge's own page", std::nullopt, "same-origin", false},
      {"the web app", "http://localhost:3000", "cross-site", false},
      {"a preview of the web app", "https://pr-7.preview.ondrix.ai", "cross-site", false},
      {"an <img> on another site", std::nullopt, "cross-site", true},
      {"a page of a sibling site", std::nullopt, "same-site", true},
      {"a fetch from another site", "https://evil.example", "cross-site", true},
      {"an old browser on another site", "https://evil.example", std::nullopt, true},
      {"a sandboxed page", "null", "cross-site", true},
  };
  for (const auto& route : routes) {
    for (const auto& sender : senders) {
      const std::string name = std::string(route.method) + " " + route.target + " from " + sender.name;
      connect_account();
      // Cleared for each pair of route and sender, so that the counts below belong to this request
      // alone.
      roblox.server().clear_requests();
      Headers headers;
      if (sender.origin) headers.emplace_back("Origin", *sender.origin);
      if (sender.fetch_site) headers.emplace_back("Sec-Fetch-Site", *sender.fetch_site);
      const bool is_import = route.target == "/import";
      if (is_import) headers.emplace_back("Content-Type", "application/json");
      const HttpAnswer answer =
          http_request(service.port(), route.method, route.target, headers, is_import ? import_body : "");
      const bool refused = route.rule != Rule::open && sender.from_another_site;
      if (!refused) {
        // A served request may still fail for its own reasons, as the operation, code and state
        // are made up; only the 403 is ruled out.
        EXPECT_NE(answer.status, 403u) << name << ": " << answer.body;
        if (route.rule == Rule::account_use) {
          EXPECT_EQ(roblox_requests_to("/assets/v1/operations/"), 1u) << name;
        }
        continue;
      }
      EXPECT_EQ(answer.status, 403u) << name;
      // Holds for the state_change routes too: a refused /import must not have started an upload.
      EXPECT_EQ(roblox.server().requests().size(), 0u) << name << ": nothing may reach Roblox";
      // An answer to HEAD has no body to parse. The method is a C string, so one side is made a
      // std::string to compare the text and not the pointers.
      if (route.method == std::string("HEAD")) continue;
      const CrossSiteRefusals& texts = route.rule == Rule::account_use ? ACCOUNT_USE_REFUSALS : STATE_CHANGE_REFUSALS;
      // The text names the header that led to the refusal: the sandboxed page's Origin "null"
      // gives origin_not_allowed, while the <img>, which sends no Origin, gives cross_site.
      EXPECT_EQ(json::parse(answer.body)["detail"], sender.origin ? texts.origin_not_allowed : texts.cross_site)
          << name;
    }
  }
}

}  // namespace
}  // namespace bridge
