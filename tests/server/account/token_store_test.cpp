#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge_version.hpp"
#include "server/account/status_route.hpp"
#include "server/account/token_store.hpp"

namespace bridge {
namespace {

UserTokens account(const std::string& name) {
  return {"access-" + name, "refresh-" + name, 1000.0, UserInfo{"id-" + name, name, "Name " + name}};
}

TEST(TokenStore, StartsEmptyAndReportsNotConnected) {
  TokenStore store;
  EXPECT_FALSE(store.connected());
  EXPECT_EQ(status_body(store).dump(), R"({"status":"ok","service":"ondrix-roblox-bridge","version":")" +
                                           std::string(BRIDGE_VERSION) + R"(","connected":false,"user_info":null})");
}

TEST(TokenStore, EmptyAccessTokenIsNotConnected) {
  TokenStore store;
  UserTokens t = account("a");
  t.access_token.clear();
  store.set(t);
  EXPECT_FALSE(store.connected());
}

TEST(TokenStore, RefreshIsDroppedWhenTheStoreMovedOn) {
  TokenStore store;
  store.set(account("a"));
  const auto before = store.generation();
  store.clear();  // a disconnect while the refresh was on its way
  EXPECT_FALSE(store.replace_tokens_if(before, "late", "late-refresh", 5.0));
  EXPECT_FALSE(store.snapshot().has_value());

  store.set(account("b"));
  const auto current = store.generation();
  EXPECT_TRUE(store.replace_tokens_if(current, "fresh", std::nullopt, 5.0));
  const auto s = store.snapshot();
  EXPECT_EQ(s->access_token, "fresh");
  EXPECT_EQ(s->user_info->username, "b");
}

TEST(TokenStore, ReaderOnAnotherThreadSeesWholeRecords) {
  TokenStore store;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) store.set(account(i % 2 ? "odd" : "even"));
  });
  for (int i = 0; i < 20000; ++i) {
    const auto s = store.snapshot();
    if (!s) continue;
    // Every field of one snapshot comes from the same write.
    EXPECT_EQ(s->access_token, "access-" + s->user_info->username);
    EXPECT_EQ(*s->refresh_token, "refresh-" + s->user_info->username);
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace bridge
