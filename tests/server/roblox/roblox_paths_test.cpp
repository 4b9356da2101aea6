/*
 * Checks the functions that build Roblox URLs by comparing each result with the full expected
 * text. One table covers the OAuth, asset and operation endpoints on an API origin, then the page
 * of an asset on the creator site's own origin.
 */
#include <gtest/gtest.h>

#include "server/roblox/roblox_paths.hpp"

namespace bridge {
namespace {

TEST(RobloxPaths, EveryEndpointUnderItsOrigin) {
  const std::string api = "https://127.0.0.1:4443";
  // The rows with dots differ for a reason: URL normalisation resolves a segment of one or two
  // dots away, so those are written as %2E, while three dots are an ordinary name and stay.
  struct Case {
    std::string url, expected;
  } cases[] = {
      {oauth_authorize_url(api), api + "/oauth/v1/authorize"},
      {oauth_token_url(api), api + "/oauth/v1/token"},
      {oauth_userinfo_url(api), api + "/oauth/v1/userinfo"},
      {oauth_revoke_url(api), api + "/oauth/v1/token/revoke"},
      {assets_url(api), api + "/assets/v1/assets"},
      {asset_url(api, "42"), api + "/assets/v1/assets/42"},
      {operation_url(api, "abc-1"), api + "/assets/v1/operations/abc-1"},
      // The id stays one segment: nothing in it steps out of the operations path.
      {operation_url(api, "a/b?c#d"), api + "/assets/v1/operations/a%2Fb%3Fc%23d"},
      {operation_url(api, "."), api + "/assets/v1/operations/%2E"},
      {operation_url(api, ".."), api + "/assets/v1/operations/%2E%2E"},
      {operation_url(api, "..."), api + "/assets/v1/operations/..."},
      {asset_page_url("https://create.roblox.com", "42"),
       "https://create.roblox.com/dashboard/creations/store/42/configure"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

}  // namespace
}  // namespace bridge
