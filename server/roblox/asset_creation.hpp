#pragma once
// The Open Cloud request that creates a Model asset (POST /assets/v1/assets): a
// multipart form of the `request` JSON and the model file, as usage-assets.md shows it.
#include <cstddef>
#include <string>
#include <string_view>

#include "server/outbound/http_client.hpp"

namespace bridge {

// The `request` part: one line, ", " and ": " separators, non-ASCII as \uXXXX.
std::string asset_request_json(std::string_view display_name, std::string_view description, std::string_view user_id);

// Content type and file name of the file part for an upload format ("glb", "gltf",
// "fbx", "obj"; anything else goes as GLB).
std::string format_to_content_type(const std::string& format);
std::string model_file_name(const std::string& format);

// One asset to create: its names, its creator, and the model file as bytes[offset,
// offset + length).
struct AssetCreation {
  std::string display_name;
  std::string description;
  std::string user_id;
  std::string upload_format;
  MimeBytes bytes;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The creation request, made as the signed-in user with `access_token`. The file part
// is sent from the creation's bytes, never copied.
HttpRequest asset_creation_request(std::string_view api_origin, const std::string& access_token,
                                   const AssetCreation& creation);

}  // namespace bridge
