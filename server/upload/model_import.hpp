#pragma once
// POST /import: download a model, take it out of a ZIP, create the Roblox asset,
// register the upload. Also the outcome recording that polling shares.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

struct ServiceState;

// Updates the upload record and tells the window (when there is one).
void record_upload_update(ServiceState& state, const std::string& operation_id, const nlohmann::ordered_json& updates);

// {"success": true, "result": {"operationId", "status": "processing"}}
Response processing_answer(const std::string& operation_id);
// {"success": true, "result": {"operationId", "status": "completed", "assetId", "assetUrl"}}
Response completed_answer(const std::string& operation_id, const std::string& asset_id, const std::string& asset_url);

boost::asio::awaitable<Response> import_model(ServiceState& state, const Request& request);

}  // namespace bridge
