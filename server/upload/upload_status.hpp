#pragma once
// GET /upload-status/{operation_id}: one look at an upload, from memory or from Roblox.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class Uploads;
struct UploadParts;

// Removes operations registered more than 3600 s before `now`.
void expire_upload_operations(Uploads& uploads, double now);

boost::asio::awaitable<Response> upload_status(const UploadParts& parts, const Request& request);

}  // namespace bridge
