#pragma once
// How an upload's outcome is kept and told: the operation table, the upload record,
// the window, and the answers that import and polling share.
#include <exception>
#include <string>

#include "server/history/upload_record.hpp"
#include "server/http/http_app.hpp"
#include "server/roblox/moderation.hpp"

namespace bridge {

class Account;
class OutboundClient;
class ServiceFrame;
class UploadHistory;
class Uploads;

// The parts the upload routes work with, and the recording of an upload's outcome in
// the operation table, the upload record and the window.
class UploadParts {
 public:
  UploadParts(ServiceFrame& frame, Account& account, Uploads& uploads, UploadHistory& history, OutboundClient& outbound)
      : frame_(frame), account_(account), uploads_(uploads), history_(history), outbound_(outbound) {}

  ServiceFrame& frame() const { return frame_; }
  Account& account() const { return account_; }
  Uploads& uploads() const { return uploads_; }
  UploadHistory& history() const { return history_; }
  OutboundClient& outbound() const { return outbound_; }

  // Adds the record of an upload Roblox just accepted and tells the window. The asset
  // exists at Roblox now: a failed save is told, never a reason to hide it.
  void record_upload_started(const NewUpload& upload) const;
  // Updates the upload record and tells the window (when there is one).
  void record_upload_update(const std::string& operation_id, const RecordUpdate& update) const;
  // Marks the upload failed or completed: in the operation table while it still holds
  // the id, then in the upload record and the window.
  void record_upload_failed(const std::string& operation_id, const std::string& error) const;
  // A completed upload keeps Roblox's moderation state when it gives one; one still in
  // review is looked at again by the bridge itself.
  void record_upload_completed(const std::string& operation_id, const std::string& asset_id,
                               const std::string& asset_url, Moderation moderation = Moderation::unknown) const;
  // Moderation rejected the model: failed with `error`, the asset id kept.
  void record_upload_rejected(const std::string& operation_id, const std::string& asset_id,
                              const std::string& error) const;

 private:
  ServiceFrame& frame_;
  Account& account_;
  Uploads& uploads_;
  UploadHistory& history_;
  OutboundClient& outbound_;
};

// A save of the upload history failed: one log line, and the window shows it. The
// change stays in memory.
void report_history_not_saved(const ServiceFrame& frame, const std::exception& failure);

// The failure text for an asset id that is not decimal digits.
std::string not_an_asset_id(const std::string& asset_id);

// {"success": true, "result": {"operationId", "status": "processing"}}
Response processing_answer(const std::string& operation_id);
// {"success": true, "result": {"operationId", "status": "completed", "assetId", "assetUrl"}}, and
// "moderationState" at the end when Roblox gave one.
Response completed_answer(const std::string& operation_id, const std::string& asset_id, const std::string& asset_url,
                          Moderation moderation = Moderation::unknown);

}  // namespace bridge
