#include "server/roblox/asset_creation.hpp"

#include <memory>

#include "server/roblox/roblox_paths.hpp"
#include "server/text.hpp"

namespace bridge {

std::string asset_request_json(std::string_view display_name, std::string_view description, std::string_view user_id) {
  return "{\"assetType\": \"Model\", \"displayName\": " + ascii_json_string(display_name) +
         ", \"description\": " + ascii_json_string(description) +
         ", \"creationContext\": {\"creator\": {\"userId\": " + ascii_json_string(user_id) + "}}}";
}

std::string format_to_content_type(const std::string& format) {
  if (format == "fbx") return "model/fbx";
  if (format == "gltf") return "model/gltf+json";
  if (format == "obj") return "model/obj";
  return "model/gltf-binary";
}

std::string model_file_name(const std::string& format) {
  if (format == "fbx" || format == "gltf" || format == "obj") return "model." + format;
  return "model.glb";
}

HttpRequest asset_creation_request(std::string_view api_origin, const std::string& access_token,
                                   const AssetCreation& creation) {
  HttpRequest r;
  r.method = "POST";
  r.url = assets_url(api_origin);
  r.headers = {{"Authorization", "Bearer " + access_token}};
  const auto request_part = std::make_shared<const std::string>(
      asset_request_json(creation.display_name, creation.description, creation.user_id));
  r.multipart = {{"request", std::nullopt, "application/json", request_part, 0, std::nullopt},
                 {"fileContent", model_file_name(creation.upload_format),
                  format_to_content_type(creation.upload_format), creation.bytes, creation.offset, creation.length}};
  return r;
}

}  // namespace bridge
