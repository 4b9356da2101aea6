#pragma once
// GET /upload-status/{operation_id}: one look at an upload, from memory or from Roblox.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/history/upload_record.hpp"
#include "server/http/http_app.hpp"
#include "server/roblox/moderation.hpp"

namespace bridge {

class Uploads;
class UploadParts;

// Removes operations registered more than 3600 s before `now`.
void expire_upload_operations(Uploads& uploads, double now);

// What one look at an operation settled: "processing" (nothing recorded), or
// "completed" with the asset, or "failed" with the reason.
struct OperationLook {
  UploadStatus status = UploadStatus::processing;
  std::string asset_id;
  std::string asset_url;
  std::string error;
  Moderation moderation = Moderation::unknown;
  bool signed_out = false;  // Roblox refused the token and its refresh: nobody is connected now
};

// Asks Roblox once about operation `id` with `token`, then logs and records what the
// answer settles, the same for a status request and any other look. Nothing when the
// request timed out (nothing logged). An answer Roblox cut short or nested too deep is
// recorded failed and throws HttpError 502; other transport failures and a body that
// is not a JSON object throw, with nothing recorded. When `still_open` says no once
// the answer is in, nothing is logged or recorded and the look counts as processing.
// A 401 gets one token refresh and one more try; a refused refresh is `signed_out`.
// 400 and 403 are final: the upload is recorded failed with Roblox's message.
boost::asio::awaitable<std::optional<OperationLook>> look_at_operation(const UploadParts& parts,
                                                                       const std::string& token, const std::string& id,
                                                                       std::function<bool()> still_open = {});

boost::asio::awaitable<Response> upload_status(const UploadParts& parts, const Request& request);

}  // namespace bridge
