#include "server/roblox/roblox_paths.hpp"

#include "server/text.hpp"

namespace bridge {

namespace {

std::string under(std::string_view origin, std::string_view path) {
  std::string url(origin);
  url += path;
  return url;
}

std::string operation_segment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode_segment(id);
}

}  // namespace

std::string oauth_authorize_url(std::string_view api_origin) { return under(api_origin, "/oauth/v1/authorize"); }
std::string oauth_token_url(std::string_view api_origin) { return under(api_origin, "/oauth/v1/token"); }
std::string oauth_userinfo_url(std::string_view api_origin) { return under(api_origin, "/oauth/v1/userinfo"); }
std::string oauth_revoke_url(std::string_view api_origin) { return under(api_origin, "/oauth/v1/token/revoke"); }

std::string assets_url(std::string_view api_origin) { return under(api_origin, "/assets/v1/assets"); }

std::string asset_url(std::string_view api_origin, std::string_view asset_id) {
  return assets_url(api_origin) + "/" + std::string(asset_id);
}

std::string operation_url(std::string_view api_origin, std::string_view operation_id) {
  return under(api_origin, "/assets/v1/operations/") + operation_segment(operation_id);
}

std::string asset_page_url(std::string_view creator_hub_origin, std::string_view asset_id) {
  return under(creator_hub_origin, "/dashboard/creations/store/") + std::string(asset_id) + "/configure";
}

}  // namespace bridge
