// An upload record read from and written to its history file element: what the bridge
// reads is typed, and whatever the element holds comes back as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/history/history_file.hpp"
#include "server/history/upload_record.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;

UploadRecord read(const std::string& element) { return UploadRecord::from_json(ordered_json::parse(element)); }

TEST(UploadRecord, ReadsWhatItCanAndWritesTheElementBackAsItWas) {
  struct Case {
    const char* name;
    std::string element;  // compact, as dump() writes it
    std::optional<UploadStatus> status;
    std::string id;                       // as the service reads it
    std::optional<std::string> shown_id;  // as the window shows it
    std::optional<std::string> error;
    std::optional<CalendarTime> time;
    std::optional<Preparation> preparation;
    std::string moderation;
  } cases[] = {
      {"the bridge's own",
       R"({"id":"op","displayName":"Chair","createdAt":"2026-12-14T09:30:05","status":"completed","assetId":"9",)"
       R"("assetUrl":"u","error":null,"robloxUsername":"ann_1","moderationState":"Reviewing"})",
       UploadStatus::completed, "op", "op", std::nullopt, CalendarTime{2026, 12, 14, 9, 30}, std::nullopt, "Reviewing"},
      {"unknown members in place, order kept",
       R"({"note":"mine","status":"failed","tags":[1,2.5,true],"id":"op","error":"Bad mesh","extra":{}})",
       UploadStatus::failed, "op", "op", "Bad mesh", std::nullopt, std::nullopt, ""},
      {"processing", R"({"status":"processing","id":"op"})", UploadStatus::processing, "op", "op", std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"an unknown status word", R"({"id":"op","status":"queued"})", std::nullopt, "op", "op", std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"a status of another type", R"({"id":"op","status":1})", std::nullopt, "op", "op", std::nullopt, std::nullopt,
       std::nullopt, ""},
      {"a status in other letter case", R"({"id":"op","status":"Completed"})", std::nullopt, "op", "op", std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"wrong-typed members", R"({"id":7,"error":{"a":1},"moderationState":true})", std::nullopt, "", "7", R"({"a":1})",
       std::nullopt, std::nullopt, ""},
      {"nothing but an id", R"({"id":"op"})", std::nullopt, "op", "op", std::nullopt, std::nullopt, std::nullopt, ""},
      {"no object at all", R"(42)", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"a preparation", R"({"id":"op","preparation":{"summary":"Converted from OBJ","detail":"Made a GLB."}})",
       std::nullopt, "op", "op", std::nullopt, std::nullopt, Preparation{"Converted from OBJ", "Made a GLB."}, ""},
      {"a preparation without detail", R"({"id":"op","preparation":{"summary":"Simplified","more":1}})", std::nullopt,
       "op", "op", std::nullopt, std::nullopt, Preparation{"Simplified", ""}, ""},
      {"a preparation with an empty summary", R"({"id":"op","preparation":{"summary":"","detail":"x"}})", std::nullopt,
       "op", "op", std::nullopt, std::nullopt, std::nullopt, ""},
      {"a preparation that is no object", R"({"id":"op","preparation":"Converted"})", std::nullopt, "op", "op",
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"a time that does not parse", R"({"id":"op","createdAt":"yesterday"})", std::nullopt, "op", "op", std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"a time as a number", R"({"id":"op","createdAt":20250305})", std::nullopt, "op", "op", std::nullopt,
       CalendarTime{2025, 3, 5, 0, 0}, std::nullopt, ""},
      {"a time with an offset, not applied", R"({"id":"op","createdAt":"2025-03-05T23:59:59.5-05:00"})", std::nullopt,
       "op", "op", std::nullopt, CalendarTime{2025, 3, 5, 23, 59}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const UploadRecord record = read(c.element);
    EXPECT_EQ(record.json().dump(), c.element) << c.name;
    EXPECT_EQ(record.status(), c.status) << c.name;
    EXPECT_EQ(record.is_finished(), c.status && is_finished(*c.status)) << c.name;
    EXPECT_EQ(record.id().string_or_empty(), c.id) << c.name;
    EXPECT_EQ(record.id().shown(), c.shown_id) << c.name;
    EXPECT_EQ(record.error().shown(), c.error) << c.name;
    EXPECT_EQ(record.created_at().parsed, c.time) << c.name;
    EXPECT_EQ(record.preparation(), c.preparation) << c.name;
    EXPECT_EQ(record.moderation_state().string_or_empty(), c.moderation) << c.name;
  }
}

TEST(UploadRecord, AHandEditedFileSurvivesASaveByteForByte) {
  const std::string text =
      "{\n  \"version\": 1,\n  \"records\": [\n    {\n      \"z\": -0.0,\n      \"id\": \"a\",\n"
      "      \"status\": \"weird\",\n      \"createdAt\": \"not a time\",\n      \"big\": 12.5,\n"
      "      \"name\": \"Zo\u00eb \u2615\"\n    },\n    3,\n    null,\n    \"x\"\n  ]\n}";
  const auto records = parse_history_file(text);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 4u);
#if !defined(_WIN32)  // CR LF there
  EXPECT_EQ(history_file_text(*records), text);
#endif
  EXPECT_EQ(history_file_text(*records), history_file_text(*parse_history_records(text)));
}

TEST(UploadRecord, StatusWordsBothWays) {
  for (const auto status : {UploadStatus::processing, UploadStatus::completed, UploadStatus::failed}) {
    const std::string word = status_word(status);
    EXPECT_EQ(read(R"({"status":")" + word + R"("})").status(), status) << word;
    UploadRecord record = read(R"({"id":"op"})");
    ASSERT_TRUE(record.apply({.status = status}));
    EXPECT_EQ(record.json().dump(), R"({"id":"op","status":")" + word + R"("})");
    EXPECT_EQ(record.status(), status) << word;
  }
  EXPECT_EQ(std::string(status_word(UploadStatus::processing)), "processing");
  EXPECT_EQ(std::string(status_word(UploadStatus::completed)), "completed");
  EXPECT_EQ(std::string(status_word(UploadStatus::failed)), "failed");
}

TEST(UploadRecord, UpdatesOverwriteInPlaceAndAppendWhatIsMissing) {
  struct Case {
    const char* name;
    std::string element;
    RecordUpdate update;
    bool changed;
    std::string after;
  } cases[] = {
      {"completed, in place",
       R"({"id":"op","status":"processing","assetId":null,"assetUrl":null,"error":null,"x":1})",
       {.status = UploadStatus::completed, .asset_id = "9", .asset_url = "u"},
       true,
       R"({"id":"op","status":"completed","assetId":"9","assetUrl":"u","error":null,"x":1})"},
      {"missing members go at the end, in the update's order",
       R"({"x":1,"id":"op"})",
       {.status = UploadStatus::failed, .error = "e", .asset_id = "9", .moderation_state = "Rejected"},
       true,
       R"({"x":1,"id":"op","status":"failed","error":"e","assetId":"9","moderationState":"Rejected"})"},
      {"an odd value is overwritten where it stands",
       R"({"status":5,"id":"op"})",
       {.status = UploadStatus::completed},
       true,
       R"({"status":"completed","id":"op"})"},
      {"a repeated finished status is ignored whole",
       R"({"id":"op","status":"failed","error":"old"})",
       {.status = UploadStatus::failed, .error = "new"},
       false,
       R"({"id":"op","status":"failed","error":"old"})"},
      {"completed to failed",
       R"({"id":"op","status":"completed"})",
       {.status = UploadStatus::failed, .error = "late"},
       true,
       R"({"id":"op","status":"failed","error":"late"})"},
      {"processing again is written",
       R"({"id":"op","status":"processing"})",
       {.status = UploadStatus::processing},
       true,
       R"({"id":"op","status":"processing"})"},
      {"no status",
       R"({"id":"op","status":"completed"})",
       {.moderation_state = "Approved"},
       true,
       R"({"id":"op","status":"completed","moderationState":"Approved"})"},
      {"no object", R"([1])", {.status = UploadStatus::failed}, false, R"([1])"},
  };
  for (const auto& c : cases) {
    UploadRecord record = read(c.element);
    EXPECT_EQ(record.apply(c.update), c.changed) << c.name;
    EXPECT_EQ(record.json().dump(), c.after) << c.name;
    EXPECT_EQ(record, read(c.after)) << c.name;  // the typed members follow
  }
}

TEST(UploadRecord, ANewUploadsLayout) {
  NewUpload upload{"op", "Chair", "2026-12-14T09:30:05", "ann_1", std::nullopt};
  EXPECT_EQ(UploadRecord::started(upload).json().dump(),
            R"({"id":"op","displayName":"Chair","createdAt":"2026-12-14T09:30:05","status":"processing",)"
            R"("assetId":null,"assetUrl":null,"error":null,"robloxUsername":"ann_1"})");
  upload.preparation = Preparation{"Converted from OBJ", "Made a GLB."};
  const UploadRecord record = UploadRecord::started(upload);
  EXPECT_EQ(record.json().back(), ordered_json({{"summary", "Converted from OBJ"}, {"detail", "Made a GLB."}}));
  EXPECT_EQ(record.status(), UploadStatus::processing);
  EXPECT_EQ(record.created_at().parsed, (CalendarTime{2026, 12, 14, 9, 30}));
  EXPECT_TRUE(record.asset_id().is_null());
  EXPECT_TRUE(record.has_id("op"));
  EXPECT_FALSE(read(R"({"id":7})").has_id("7"));
}

TEST(RecordTime, ReadsIsoDatesAndTimesOnly) {
  struct Case {
    const char* text;
    std::optional<CalendarTime> parsed;
  } cases[] = {
      {"2025-03-05T14:07:09", CalendarTime{2025, 3, 5, 14, 7}},
      {"2025-03-05", CalendarTime{2025, 3, 5, 0, 0}},
      {"20250305T140709", CalendarTime{2025, 3, 5, 14, 7}},
      {"2025-03-05 1407", CalendarTime{2025, 3, 5, 14, 7}},
      {"2025-03-05T14", CalendarTime{2025, 3, 5, 14, 0}},
      {"2025-03-05T14:07:09,5Z", CalendarTime{2025, 3, 5, 14, 7}},
      {"2025-03-05T14:07:09+0530", CalendarTime{2025, 3, 5, 14, 7}},
      {"2025-03-05T14:07:09-05", CalendarTime{2025, 3, 5, 14, 7}},
      {"2024-02-29T00:00", CalendarTime{2024, 2, 29, 0, 0}},
      {"2025-02-29", std::nullopt},
      {"2025-03-05T14:07:09+24", std::nullopt},
      {"2025-03-05T14:07:09+05:3", std::nullopt},
      {"2025-03-05T14:0", std::nullopt},
      {"2025-03-05T140", std::nullopt},
      {"2025-03-05T14:07:09.", std::nullopt},
      {"2025-03-05T14:07:60", std::nullopt},
      {"2025-03-05T24:00", std::nullopt},
      {"2025-03-05T14:07:09Q", std::nullopt},
      {"2025-03-05x", std::nullopt},
      {"2025-0305", std::nullopt},
      {"202503-05", std::nullopt},
      {"2025", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record_time(c.text), c.parsed) << c.text;
}

}  // namespace
}  // namespace bridge
