#include "server/history/upload_record.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

std::optional<UploadStatus> status_of_word(const std::string& word) {
  if (word == "processing") return UploadStatus::processing;
  if (word == "completed") return UploadStatus::completed;
  if (word == "failed") return UploadStatus::failed;
  return std::nullopt;
}

RecordText text_of(const ordered_json& value) {
  if (value.is_null()) return RecordText::null();
  if (value.is_string()) return RecordText(value.get<std::string>());
  return RecordText::other_value(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

RecordText member_text(const ordered_json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found == object.end() ? RecordText() : text_of(*found);
}

std::optional<Preparation> preparation_of(const ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find("preparation");
  if (found == record.end() || !found->is_object()) return std::nullopt;
  const auto summary = member_text(*found, "summary").shown();
  if (!summary || summary->empty()) return std::nullopt;
  return Preparation{*summary, member_text(*found, "detail").shown_or("")};
}

}  // namespace

const char* status_word(UploadStatus status) {
  switch (status) {
    case UploadStatus::processing: return "processing";
    case UploadStatus::completed: return "completed";
    case UploadStatus::failed: break;
  }
  return "failed";
}

RecordText RecordText::null() {
  RecordText text;
  text.kind_ = Kind::null;
  return text;
}

RecordText RecordText::other_value(std::string json_text) {
  RecordText text;
  text.kind_ = Kind::other;
  text.text_ = std::move(json_text);
  return text;
}

std::optional<std::string> RecordText::shown() const {
  if (kind_ == Kind::string || kind_ == Kind::other) return text_;
  return std::nullopt;
}

UploadRecord UploadRecord::started(const NewUpload& upload) {
  ordered_json element{{"id", upload.id},
                       {"displayName", upload.display_name},
                       {"createdAt", upload.created_at},
                       {"status", status_word(UploadStatus::processing)},
                       {"assetId", nullptr},
                       {"assetUrl", nullptr},
                       {"error", nullptr},
                       {"robloxUsername", upload.roblox_username}};
  if (upload.preparation)
    element["preparation"] = {{"summary", upload.preparation->summary}, {"detail", upload.preparation->detail}};
  return from_json(std::move(element));
}

UploadRecord UploadRecord::from_json(ordered_json element) {
  UploadRecord record;
  record.element_ = std::move(element);
  record.read_members();
  return record;
}

void UploadRecord::read_members() {
  const ordered_json& e = element_;
  id_ = member_text(e, "id");
  display_name_ = member_text(e, "displayName");
  created_at_.text = member_text(e, "createdAt");
  const auto time_text = created_at_.text.shown();
  created_at_.parsed = time_text ? parse_record_time(*time_text) : std::nullopt;
  const RecordText status = member_text(e, "status");
  status_ = status.is_string() ? status_of_word(status.string_or_empty()) : std::nullopt;
  asset_id_ = member_text(e, "assetId");
  asset_url_ = member_text(e, "assetUrl");
  error_ = member_text(e, "error");
  roblox_username_ = member_text(e, "robloxUsername");
  moderation_state_ = member_text(e, "moderationState");
  preparation_ = preparation_of(e);
}

bool UploadRecord::apply(const RecordUpdate& update) {
  if (!element_.is_object()) return false;
  if (update.status && is_finished() && status_ == update.status) return false;
  // A member the record lacks goes at its end, as the file reads from then on.
  if (update.status) element_["status"] = status_word(*update.status);
  if (update.error) element_["error"] = *update.error;
  if (update.asset_id) element_["assetId"] = *update.asset_id;
  if (update.asset_url) element_["assetUrl"] = *update.asset_url;
  if (update.moderation_state) element_["moderationState"] = *update.moderation_state;
  read_members();
  return true;
}

}  // namespace bridge
