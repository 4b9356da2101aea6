#include <gtest/gtest.h>

#include <sstream>

#include "window/activity_feed.hpp"
#include "window/card_text.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;

TEST(ActivityFeedTee, EachWriteIsOnePieceAndTheOutputStaysUnchanged) {
  ActivityFeed feed;
  std::ostringstream original;
  StdoutToQueue tee(feed, original.rdbuf());
  std::ostream out(&tee);
  out << std::string("[Upload] Starting: Chair\n") << std::flush;
  out << std::string("\n");
  out << std::string("   \t  ");
  out << std::string("first line\nsecond line\n");
  EXPECT_EQ(original.str(), "[Upload] Starting: Chair\n\n   \t  first line\nsecond line\n");
  EXPECT_EQ(feed.try_pop(), "[Upload] Starting: Chair");
  EXPECT_EQ(feed.try_pop(), "first line\nsecond line");
  EXPECT_EQ(feed.try_pop(), std::nullopt);

  StdoutToQueue without_output(feed, nullptr);
  without_output.write("still counted\n");
  EXPECT_EQ(feed.try_pop(), "still counted");
}

TEST(CardText, ShorteningCountsCharacters) {
  EXPECT_EQ(shorten(std::string(28, 'a'), 28, 26), std::string(28, 'a'));
  EXPECT_EQ(shorten(std::string(29, 'a'), 28, 26), std::string(26, 'a') + "\u2026");
  EXPECT_EQ(shorten("ééééééééééééééééééééééééééé\u00e9\u00e9", 28, 26).size(), 26 * 2 + 3u);
  EXPECT_EQ(shorten("", 60, 58), "");
}

TEST(CardText, TimeLine) {
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {"2025-03-05T14:07:09", "Mar 05, 14:07"},
      {"2025-03-05", "Mar 05, 00:00"},
      {"2025-12-31T23:59:59.123456", "Dec 31, 23:59"},
      {"2025-03-05T14:07:09+05:30", "Mar 05, 14:07"},
      {"2025-03-05T14:07:09Z", "Mar 05, 14:07"},
      {"2025-03-05 14:07", "Mar 05, 14:07"},
      {"20250305T140709", "Mar 05, 14:07"},
      {"2024-02-29T00:00:00", "Feb 29, 00:00"},
      {"2025-02-29T00:00:00", "2025-02-29T00:00:00"},
      {"2025-13-01", "2025-13-01"},
      {"2025-03-05T25:00", "2025-03-05T25:00"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(card_time_text(UploadRecord::from_json({{"createdAt", c.stored}}).created_at()), c.shown) << c.stored;
}

TEST(CardText, FieldsOfHandEditedRecordsNeverFail) {
  const auto record =
      UploadRecord::from_json({{"id", 7}, {"displayName", nullptr}, {"status", true}, {"error", {{"a", 1}}}});
  EXPECT_EQ(record.id().shown(), "7");
  EXPECT_EQ(record.display_name().shown(), std::nullopt);
  EXPECT_EQ(record.display_name().shown_or("Unknown"), "Unknown");
  EXPECT_EQ(record.status(), std::nullopt);  // no status word: neither finished nor in progress
  EXPECT_EQ(record.error().shown(), R"({"a":1})");
  EXPECT_EQ(UploadRecord::from_json(ordered_json(5)).id().shown(), std::nullopt);
}

TEST(CardText, StudioLink) {
  EXPECT_EQ(roblox_studio_url("123", 1700000000123),
            "roblox-studio:1+launchtime:1700000000123+launchmode:asset+assetid:123");
}

}  // namespace
}  // namespace bridge
