#include "tests/support/history_records.hpp"

#include <optional>
#include <stdexcept>

namespace bridge::testing {
using nlohmann::ordered_json;

ordered_json test_record(const std::string& id, const std::string& status, const std::string& name) {
  ordered_json r = {{"id", id},         {"displayName", name},      {"createdAt", "2025-03-05T14:07:09"},
                    {"status", status}, {"assetId", nullptr},       {"assetUrl", nullptr},
                    {"error", nullptr}, {"robloxUsername", "ann_1"}};
  if (status == "completed") {
    r["assetId"] = "4242";
    r["assetUrl"] = "https://create.roblox.test/dashboard/creations/store/4242/configure";
  }
  if (status == "failed") r["error"] = "Mesh too large";
  return r;
}

UploadRecord record_of(const ordered_json& element) { return UploadRecord::from_json(element); }

std::vector<UploadRecord> records_of(const std::vector<ordered_json>& elements) {
  std::vector<UploadRecord> records;
  records.reserve(elements.size());
  for (const auto& element : elements) records.push_back(record_of(element));
  return records;
}

namespace {

std::optional<std::string> text_of(const ordered_json& members, const char* name) {
  const auto found = members.find(name);
  if (found == members.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

RecordUpdate update_of(const ordered_json& members) {
  RecordUpdate update;
  if (const auto status = text_of(members, "status")) {
    const auto read = record_of({{"status", *status}}).status();
    if (!read) throw std::invalid_argument("not a status word: " + *status);
    update.status = read;
  }
  update.error = text_of(members, "error");
  update.asset_id = text_of(members, "assetId");
  update.asset_url = text_of(members, "assetUrl");
  update.moderation_state = text_of(members, "moderationState");
  return update;
}

std::vector<ordered_json> elements_of(const std::vector<UploadRecord>& records) {
  std::vector<ordered_json> elements;
  elements.reserve(records.size());
  for (const auto& record : records) elements.push_back(record.json());
  return elements;
}

}  // namespace bridge::testing
