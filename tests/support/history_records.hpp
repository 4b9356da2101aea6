#pragma once
// Tests write and check records as the history file holds them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/history/upload_record.hpp"

namespace bridge::testing {

// A record of "ann_1"'s upload `name`: with an asset when completed, an error when failed.
nlohmann::ordered_json test_record(const std::string& id, const std::string& status, const std::string& name = "Chair");

UploadRecord record_of(const nlohmann::ordered_json& element);
std::vector<UploadRecord> records_of(const std::vector<nlohmann::ordered_json>& elements);

// The update that writes what `members` hold: "status", "error", "assetId", "assetUrl"
// and "moderationState" when they are strings; other members are left out.
RecordUpdate update_of(const nlohmann::ordered_json& members);

// The records' elements, as the file gets them.
std::vector<nlohmann::ordered_json> elements_of(const std::vector<UploadRecord>& records);

}  // namespace bridge::testing
