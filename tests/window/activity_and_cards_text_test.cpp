#include <gtest/gtest.h>

#include <sstream>

#include "window/activity_feed.hpp"
#include "window/card_text.hpp"
#include "window/theme.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;

TEST(ActivityRules, LinesAndTheChangeTheyMake) {
  struct Case {
    std::string entry;
    std::string text;  // empty: no change
    std::string colour;
    int idle_after;
  } cases[] = {
      {"[Upload] Starting: Chair", "Uploading \"Chair\"\u2026", theme::C_LIME, 0},
      {"[UPLOAD] STARTING: CHAIR", "Uploading \"CHAIR\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting: Medieval Wooden Chai", "Uploading \"Medieval Wooden Chai\"\u2026", theme::C_LIME, 0},  // 20
      {"[Upload] Starting: Medieval Wooden Chair", "Uploading \"Medieval Wooden Ch\u2026\"\u2026", theme::C_LIME,
       0},  // 21
      {"[Upload] Starting: Part: 2", "Uploading \"Part: 2\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting:", "Uploading \"\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting:    Стул на кухню с подлокотниками  ", "Uploading \"Стул на кухню с по\u2026\"\u2026",
       theme::C_LIME, 0},
      {"[Poll] Upload completed!", "Upload Complete", theme::C_LIME, 5000},
      {"[Upload] Roblox upload network error (ConnectError), retrying (1/2)...", "Upload Failed", theme::C_PINK, 8000},
      {"[Poll] Upload error: Bad mesh", "Upload Failed", theme::C_PINK, 8000},
      {"[Upload] Download network error: ReadError: reset", "Upload Failed", theme::C_PINK, 8000},
      {"[Upload] Roblox upload timed out, retrying (1/2)...", "", "", 0},
      {"[Poll] Checking upload status...", "", "", 0},
      {"[Upload] Immediately completed: assetId=5", "", "", 0},
      {"[Token] Refresh failed: 400 {\"error\":\"invalid_grant\"}", "", "", 0},
      {"[Token] Refresh failed: 400 upload quota", "Upload Failed", theme::C_PINK, 8000},
      {"Exception in GET /upload-status/x: boom error", "Upload Failed", theme::C_PINK, 8000},
      {"[OAuth] Disconnected", "", "", 0},
  };
  for (const auto& c : cases) {
    const auto change = activity_for_entry(c.entry);
    if (c.text.empty()) {
      EXPECT_FALSE(change) << c.entry;
      continue;
    }
    ASSERT_TRUE(change) << c.entry;
    EXPECT_EQ(change->text, c.text) << c.entry;
    EXPECT_EQ(change->colour, c.colour) << c.entry;
    EXPECT_EQ(change->idle_after_ms, c.idle_after) << c.entry;
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(card_time_text(c.stored), c.shown) << c.stored;
}

TEST(CardText, FieldsOfHandEditedRecordsNeverFail) {
  const ordered_json record = {{"id", 7}, {"displayName", nullptr}, {"status", true}, {"error", {{"a", 1}}}};
  EXPECT_EQ(record_text(record, "id"), "7");
  EXPECT_EQ(record_text(record, "displayName"), std::nullopt);
  EXPECT_EQ(record_text_or(record, "displayName", "Unknown"), "Unknown");
  EXPECT_EQ(record_text(record, "status"), "true");
  EXPECT_EQ(record_text(record, "error"), R"({"a":1})");
  EXPECT_EQ(record_text(ordered_json(5), "id"), std::nullopt);
}

TEST(CardText, StudioLink) {
  EXPECT_EQ(roblox_studio_url("123", 1700000000123),
            "roblox-studio:1+launchtime:1700000000123+launchmode:asset+assetid:123");
}

}  // namespace
}  // namespace bridge
