#include "tests/support/fake_roblox_model_rules.hpp"

#include <algorithm>
#include <array>

namespace bridge::testing {

std::optional<std::string> model_file_refusal(const std::vector<FormPart>& parts) {
  // usage-assets.md: "For each call, you can only create or update one asset with the
  // file size up to 20 MB"; Model: model/fbx, model/gltf+json, model/gltf-binary,
  // model/x-rbxm.
  static constexpr std::array<const char*, 4> model_types = {"model/fbx", "model/gltf+json", "model/gltf-binary",
                                                             "model/x-rbxm"};
  const auto files =
      std::count_if(parts.begin(), parts.end(), [](const FormPart& p) { return p.filename.has_value(); });
  if (files != 1) return "Exactly one file is expected per request";
  const auto file = std::find_if(parts.begin(), parts.end(), [](const FormPart& p) { return p.filename.has_value(); });
  if (std::find(model_types.begin(), model_types.end(), file->content_type) == model_types.end())
    return "Invalid content type: " + file->content_type;
  if (file->content.size() > (std::size_t{20} << 20)) return "File size exceeds the limit of 20 MB";
  return std::nullopt;
}

}  // namespace bridge::testing
