#include <gtest/gtest.h>

#include <stdexcept>

#include "server/roblox/operation.hpp"

namespace bridge {
namespace {
using nlohmann::json;

TEST(Operation, WhatIsReadOfOne) {
  const std::string long_message(1500, 'm');
  struct Case {
    std::string answer;
    std::optional<std::string> path;
    bool done;
    std::optional<std::string> error;
    std::optional<std::string> asset_id;
  } cases[] = {
      {R"({"path":"operations/abc","done":false})", "operations/abc", false, std::nullopt, std::nullopt},
      {R"({"path":"","done":true})", std::nullopt, true, std::nullopt, std::nullopt},
      {R"({"path":7})", std::nullopt, false, std::nullopt, std::nullopt},
      // Only a boolean true is done; a finished operation may come without a response.
      {R"({"done":"true"})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"done":1})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"done":true,"response":null})", std::nullopt, true, std::nullopt, std::nullopt},
      // Error shapes: an empty or false error is none; any other says something went wrong.
      {R"({"error":{"message":"Bad mesh"}})", std::nullopt, false, "Bad mesh", std::nullopt},
      {R"({"error":{"code":3}})", std::nullopt, false, "Unknown error", std::nullopt},
      {R"({"error":{"message":null}})", std::nullopt, false, "Unknown error", std::nullopt},
      {R"({"error":{"message":{"text":"x"}}})", std::nullopt, false, R"({"text":"x"})", std::nullopt},
      {R"({"error":{"message":")" + long_message + R"("}})", std::nullopt, false, std::string(1000, 'm') + "\u2026",
       std::nullopt},
      {R"({"error":"quota"})", std::nullopt, false, "Unknown error", std::nullopt},
      {R"({"error":[1]})", std::nullopt, false, "Unknown error", std::nullopt},
      {R"({"error":true})", std::nullopt, false, "Unknown error", std::nullopt},
      {R"({"error":{}})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"error":null})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"error":""})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"error":[]})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"error":false})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"done":true})", std::nullopt, true, std::nullopt, std::nullopt},
      // The asset id: text, a number in decimal, other values as an excerpt.
      {R"({"done":true,"response":{"assetId":"123"}})", std::nullopt, true, std::nullopt, "123"},
      {R"({"response":{"assetId":123456789012}})", std::nullopt, false, std::nullopt, "123456789012"},
      {R"({"response":{"assetId":[1]}})", std::nullopt, false, std::nullopt, "[1]"},
      {R"({"response":{"assetId":""}})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"response":{"assetId":null}})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"response":{}})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"response":null})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({"response":"123"})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"({})", std::nullopt, false, std::nullopt, std::nullopt},
      {R"([{"done":true,"path":"operations/a"}])", std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const json operation = json::parse(c.answer);
    const std::string name = c.answer.substr(0, 80);
    EXPECT_EQ(operation_path(operation), c.path) << name;
    EXPECT_EQ(operation_done(operation), c.done) << name;
    EXPECT_EQ(operation_error(operation), c.error) << name;
    EXPECT_EQ(asset_id_of(operation), c.asset_id) << name;
  }
}

TEST(Operation, IdIsWhatFollowsThePathsLastSlash) {
  EXPECT_EQ(operation_id_of("operations/abc-1"), "abc-1");
  EXPECT_EQ(operation_id_of("v1/operations/abc"), "abc");
  EXPECT_EQ(operation_id_of("abc"), "abc");
  EXPECT_EQ(operation_id_of("operations/"), "");
}

TEST(Operation, OnlyAnObjectIsAnOperation) {
  EXPECT_NO_THROW(expect_operation_object(json::object(), "asset creation"));
  try {
    expect_operation_object(json::array(), "operation lookup");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Roblox answered the operation lookup with something that is not a JSON object");
  }
}

TEST(Operation, AssetIdsAreDigitsOnly) {
  struct Case {
    std::string text;
    bool is_id;
  } cases[] = {
      {"123", true},
      {std::string(30, '9'), true},
      {std::string(31, '9'), false},
      {"", false},
      {"12a", false},
      {"-1", false},
      {"1.5", false},
      {"../1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_asset_id(c.text), c.is_id) << c.text;
}

}  // namespace
}  // namespace bridge
