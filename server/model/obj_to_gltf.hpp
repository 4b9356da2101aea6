#pragma once
// An OBJ (with the .mtl files and textures beside it) made into a glTF document:
// positions, normals and texture coordinates kept, faces triangulated, one primitive
// per material of each object.
#include <string>
#include <string_view>
#include <vector>

#include "server/model/gltf_document.hpp"
#include "server/model/model_uri.hpp"

namespace bridge {

struct ConvertedObj {
  GltfDocument document;
  std::size_t materials = 0;       // materials the .mtl files gave that faces use
  std::size_t textures = 0;        // textures embedded
  std::vector<std::string> notes;  // what was left out: a missing .mtl or texture
};

// `folder` is the OBJ's folder in the archive; `files` reads beside it (none for a lone
// download). Throws ModelDamaged when the OBJ has no face.
ConvertedObj obj_to_gltf(std::string_view obj_text, const std::string& folder, const ModelFileLookup& files);

}  // namespace bridge
