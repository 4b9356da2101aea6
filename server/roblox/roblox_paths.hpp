#pragma once
// Roblox's endpoints the bridge calls, each under the origin it is given
// (https://host[:port]), so tests can point them at a local fake.
#include <string>
#include <string_view>

namespace bridge {

// OAuth 2.0 (oauth2-reference.md), under the API origin.
std::string oauth_authorize_url(std::string_view api_origin);
std::string oauth_token_url(std::string_view api_origin);
std::string oauth_userinfo_url(std::string_view api_origin);
std::string oauth_revoke_url(std::string_view api_origin);

// Open Cloud Assets v1: where an asset is created.
std::string assets_url(std::string_view api_origin);
// One asset, by an id that is_asset_id took.
std::string asset_url(std::string_view api_origin, std::string_view asset_id);
// One operation, its id as one percent-encoded path segment: "." and ".." are spelled
// as escapes so that no URL handling takes them for a step within the path.
std::string operation_url(std::string_view api_origin, std::string_view operation_id);

// https://<creator hub>/dashboard/creations/store/<assetId>/configure
std::string asset_page_url(std::string_view creator_hub_origin, std::string_view asset_id);

}  // namespace bridge
