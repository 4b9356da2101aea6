/*
 * Checks the scan that limits how deeply JSON text may nest, and the two parse helpers built
 * around that limit. A table of texts and limits goes through json_nesting_within; after that,
 * text nested too deeply must come back discarded from parse_json_bounded and as an exception from
 * parse_json_checked.
 */
#include <gtest/gtest.h>

#include "server/json_nesting.hpp"

namespace bridge {
namespace {

std::string nested(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"one level too deep", R"({"a":{"b":[1]}})", 2, false},
      {"at the limit", nested(64), 64, true},
      {"beyond the limit", nested(65), 64, false},
      {"very deep", nested(100'000), MAX_JSON_DEPTH, false},
      {"brackets inside a string", R"(["[[[[{{{{"])", 1, true},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"escaped backslash ends before the quote", R"(["\\",[[1]]])", 2, false},
      {"closers alone never go below zero", "]]]]" + nested(2), 2, true},
      {"not JSON at all", "{{{", 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.name;
}

TEST(JsonNesting, TooDeepParsesAsNothingOrThrows) {
  const std::string deep = R"({"access_token":"x","extra":)" + nested(100'000, "1") + "}";
  EXPECT_TRUE(parse_json_bounded<nlohmann::json>(deep).is_discarded());
  EXPECT_THROW(parse_json_checked(deep), std::runtime_error);
  // The enclosing object is a level of its own, so MAX_JSON_DEPTH - 1 arrays inside it land
  // exactly on the limit.
  const std::string fine = R"({"a":)" + nested(MAX_JSON_DEPTH - 1, "1") + "}";
  EXPECT_FALSE(parse_json_bounded<nlohmann::ordered_json>(fine).is_discarded());
  EXPECT_NO_THROW(parse_json_checked(fine));
  // Broken but shallow text passes the depth check, so the error is the parser's own.
  EXPECT_THROW(parse_json_checked("{not json"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace bridge
