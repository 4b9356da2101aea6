// An answer that created or changed an upload record goes out only once that change is
// in the history file: a web app that heard of an asset can never lose its record.
#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;

class SavedBeforeAnswer : public UploadFixture {
 protected:
  SavedBeforeAnswer() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
  }
  // The record with this id as the file holds it now; null when it holds none.
  nlohmann::ordered_json record_in_file(const std::string& id) {
    const auto bytes = read_whole_file(history_path);
    if (!bytes) return nullptr;
    const auto records = parse_history_records(*bytes);
    if (!records) return nullptr;
    for (const auto& record : *records)
      if (record.value("id", "") == id) return record;
    return nullptr;
  }
  HttpAnswer import_chair() { return import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}}); }
};

TEST_F(SavedBeforeAnswer, EveryAnswerThatChangesARecordComesAfterItsSave) {
  struct Case {
    const char* name;
    OperationPlan plan;
    bool poll;  // the change is the outcome a status poll records
    unsigned status;
    const char* saved_status;  // of the record in the file as the answer arrives
  } cases[] = {
      {"import, processing", {}, false, 200, "processing"},
      {"import, completed at once", done_now([](OperationPlan&) {}), false, 200, "completed"},
      {"import, failed at once", done_now([](OperationPlan& p) {
         p.error = json{{"message", "Bad mesh"}};
       }),
       false, 400, "failed"},
      {"status, completed", {}, true, 200, "completed"},
      {"status, failed",
       [] {
         OperationPlan p;
         p.error = json{{"message", "Moderated"}};
         return p;
       }(),
       true, 200, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roblox.set_plan(c.plan);
    const HttpAnswer started = import_chair();
    // Read the moment the answer is in, before anything else can save.
    auto in_file = record_in_file(roblox.created().back().operation_id);
    HttpAnswer answer = started;
    if (c.poll) {
      ASSERT_EQ(started.status, 200u) << started.body;
      answer = poll(json::parse(started.body)["result"]["operationId"]);
      in_file = record_in_file(roblox.created().back().operation_id);
      EXPECT_EQ(json::parse(answer.body)["result"]["status"], c.saved_status) << answer.body;
    }
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(in_file.is_object()) << "no record in the file when the answer came";
    EXPECT_EQ(in_file["status"], c.saved_status);
    EXPECT_EQ(in_file["displayName"], "Chair");
  }
}

}  // namespace
}  // namespace bridge
