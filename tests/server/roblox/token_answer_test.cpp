/*
 * Checks how parsed JSON answers from the Roblox OAuth endpoints become plain structs. Token
 * answers are read together with the refresh token already held, since an answer may leave it out,
 * and userinfo claims are turned into optional text. Answers of the wrong shape must end in a
 * std::runtime_error, whose wording is checked for the token answers.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/roblox/token_answer.hpp"

namespace bridge {
namespace {
using nlohmann::json;

// An absent refresh_token and an unusable one differ: with r1 held, a missing key keeps r1, but
// null, a number or an object leaves no token at all. An absent expires_in counts as 900 seconds.
TEST(TokenAnswer, RefreshTokenAndLifetime) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> held;
    std::optional<std::string> refresh_token;
    double expires_in;
    // The lifetime as text has no padding or added decimals: 3600 stays 3600 and 899.5 stays
    // 899.5.
    std::string expires_in_text;
  } cases[] = {
      {"a new refresh token replaces the held one", R"({"access_token":"a","refresh_token":"r2","expires_in":3600})",
       "r1", "r2", 3600, "3600"},
      {"none given keeps the held one", R"({"access_token":"a","expires_in":899})", "r1", "r1", 899, "899"},
      {"none given at a sign-in: none held", R"({"access_token":"a"})", std::nullopt, std::nullopt, 900, "900"},
      {"null holds none", R"({"access_token":"a","refresh_token":null})", "r1", std::nullopt, 900, "900"},
      {"a number holds none", R"({"access_token":"a","refresh_token":5})", "r1", std::nullopt, 900, "900"},
      {"an object holds none", R"({"access_token":"a","refresh_token":{}})", std::nullopt, std::nullopt, 900, "900"},
      {"an empty one is taken as it is", R"({"access_token":"a","refresh_token":""})", "r1", "", 900, "900"},
      {"a fraction of a second", R"({"access_token":"a","expires_in":899.5})", std::nullopt, std::nullopt, 899.5,
       "899.5"},
  };
  for (const auto& c : cases) {
    const TokenAnswer answer = read_token_answer(json::parse(c.body), "token answer", c.held);
    EXPECT_EQ(answer.access_token, "a") << c.name;
    // Compared as optionals, so an empty token and no token are different results.
    EXPECT_EQ(answer.refresh_token, c.refresh_token) << c.name;
    EXPECT_EQ(answer.expires_in, c.expires_in) << c.name;
    EXPECT_EQ(answer.expires_in_text, c.expires_in_text) << c.name;
  }
}

// The label passed by the caller opens the message with its first letter in upper case. A null
// expires_in is refused here, although a missing one gets the default.
TEST(TokenAnswer, UnusableAnswersAreRefusedByName) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"refresh_token":"r"})", "Token refresh answer has no access_token"},
      {R"({"access_token":5})", "Token refresh answer has no access_token"},
      {R"({"access_token":null})", "Token refresh answer has no access_token"},
      {R"(["access_token"])", "Token refresh answer has no access_token"},
      {R"("access_token")", "Token refresh answer has no access_token"},
      {R"({"access_token":"a","expires_in":"900"})", "Token refresh answer has an expires_in that is not a number"},
      {R"({"access_token":"a","expires_in":null})", "Token refresh answer has an expires_in that is not a number"},
  };
  for (const auto& c : cases) {
    try {
      read_token_answer(json::parse(c.body), "token refresh answer", "r1");
      ADD_FAILURE() << c.body;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.body;
    }
  }
}

// A claim that is not a string is taken as its JSON text, so 12345 becomes "12345" and a list
// keeps its brackets. Null becomes empty text, while a missing claim stays unset.
TEST(UserinfoAnswer, ClaimsAsText) {
  struct Case {
    std::string claims;
    std::optional<std::string> sub, preferred_username, name;
  } cases[] = {
      {R"({"sub":"1","preferred_username":"ann_1","name":"Ann"})", "1", "ann_1", "Ann"},
      {R"({"sub":"1"})", "1", std::nullopt, std::nullopt},
      {R"({"sub":null,"name":""})", "", std::nullopt, ""},
      {R"({"sub":12345,"preferred_username":["a"],"name":true})", "12345", R"(["a"])", "true"},
      {R"({})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const UserinfoAnswer user = read_userinfo_answer(json::parse(c.claims));
    EXPECT_EQ(user.sub, c.sub) << c.claims;
    EXPECT_EQ(user.preferred_username, c.preferred_username) << c.claims;
    EXPECT_EQ(user.name, c.name) << c.claims;
  }
  // Valid JSON that is not an object holds no claims and is refused as a whole.
  EXPECT_THROW(read_userinfo_answer(json::array()), std::runtime_error);
  EXPECT_THROW(read_userinfo_answer(json("ann")), std::runtime_error);
}

}  // namespace
}  // namespace bridge
