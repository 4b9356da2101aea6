#pragma once
// POST /import: download a model, take it out of a ZIP, create the Roblox asset,
// register the upload.
#include <boost/asio/awaitable.hpp>

#include "server/http/http_app.hpp"

namespace bridge {

class UploadParts;

boost::asio::awaitable<Response> import_model(const UploadParts& parts, const Request& request);

}  // namespace bridge
