#pragma once
// One upload as the history keeps it. The members the bridge writes are typed; the
// record also holds the element exactly as the file had it, so that whatever else a
// hand-edited file holds (members of its own, their order, odd values) is written back
// as it was. The JSON is read and written in this file's .cpp alone.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/history/record_time.hpp"

namespace bridge {

enum class UploadStatus { processing, completed, failed };

// Completed or failed: nothing in this run changes it any more.
constexpr bool is_finished(UploadStatus status) { return status != UploadStatus::processing; }

// "processing", "completed" or "failed", as the file and the answers spell it.
const char* status_word(UploadStatus status);

// A member the bridge writes as a string (or null). A hand-edited file may hold another
// value there: the window shows it as its JSON text, the service takes it for no text.
class RecordText {
 public:
  RecordText() = default;  // absent
  explicit RecordText(std::string text) : kind_(Kind::string), text_(std::move(text)) {}
  static RecordText null();
  static RecordText other_value(std::string json_text);

  bool is_string() const { return kind_ == Kind::string; }
  bool is_null() const { return kind_ == Kind::null; }
  // The string; "" for anything else.
  std::string string_or_empty() const { return is_string() ? text_ : std::string(); }
  // The string, or another value's JSON text; nothing when absent or null.
  std::optional<std::string> shown() const;
  std::string shown_or(const std::string& fallback) const { return shown().value_or(fallback); }
  bool operator==(const RecordText&) const = default;

 private:
  enum class Kind { absent, null, string, other };
  Kind kind_ = Kind::absent;
  std::string text_;
};

struct RecordTime {
  RecordText text;                     // as the record holds it
  std::optional<CalendarTime> parsed;  // of its shown text, when that is a date
  bool operator==(const RecordTime&) const = default;
};

// What was done to the model on its way to Roblox ("Converted from OBJ"), and the
// sentences behind it.
struct Preparation {
  std::string summary;
  std::string detail;
  bool operator==(const Preparation&) const = default;
};

// What a new upload's record starts with.
struct NewUpload {
  std::string id;
  std::string display_name;
  std::string created_at;
  std::string roblox_username;
  std::optional<Preparation> preparation = std::nullopt;  // nothing when the model went as it came
};

// A change to a record: what is set is written, in this order, the rest stays.
struct RecordUpdate {
  std::optional<UploadStatus> status = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> asset_id = std::nullopt;
  std::optional<std::string> asset_url = std::nullopt;
  std::optional<std::string> moderation_state = std::nullopt;
};

class UploadRecord {
 public:
  UploadRecord() = default;  // a null element, no member
  // {"id", "displayName", "createdAt", "status": "processing", "assetId": null,
  // "assetUrl": null, "error": null, "robloxUsername"} and "preparation" when there is one.
  static UploadRecord started(const NewUpload& upload);
  // An element of a history file, whatever it is (an object normally).
  static UploadRecord from_json(nlohmann::ordered_json element);
  // The element as the file gets it.
  const nlohmann::ordered_json& json() const { return element_; }

  const RecordText& id() const { return id_; }
  bool has_id(const std::string& id) const { return id_.is_string() && id_.string_or_empty() == id; }
  const RecordText& display_name() const { return display_name_; }
  const RecordTime& created_at() const { return created_at_; }
  // Nothing when the record holds no status word (absent, null or another value).
  std::optional<UploadStatus> status() const { return status_; }
  bool has_status(UploadStatus status) const { return status_ == status; }
  bool is_finished() const { return status_ && bridge::is_finished(*status_); }
  const RecordText& asset_id() const { return asset_id_; }
  const RecordText& asset_url() const { return asset_url_; }
  const RecordText& error() const { return error_; }
  const RecordText& roblox_username() const { return roblox_username_; }
  const RecordText& moderation_state() const { return moderation_state_; }
  // Nothing unless the record holds one with a summary.
  const std::optional<Preparation>& preparation() const { return preparation_; }

  // Applies `update`; false, with nothing changed, when it repeats the record's
  // finished status (or the record is no object).
  bool apply(const RecordUpdate& update);

  // Whole records compare as their elements do.
  bool operator==(const UploadRecord& other) const { return element_ == other.element_; }

 private:
  void read_members();

  nlohmann::ordered_json element_;
  RecordText id_;
  RecordText display_name_;
  RecordTime created_at_;
  std::optional<UploadStatus> status_;
  RecordText asset_id_;
  RecordText asset_url_;
  RecordText error_;
  RecordText roblox_username_;
  RecordText moderation_state_;
  std::optional<Preparation> preparation_;
};

}  // namespace bridge
