#pragma once
// Roblox's triangle budget per mesh: counting the triangles of a glTF document's
// meshes, and simplifying each mesh above the budget with meshoptimizer.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/model/gltf_document.hpp"

namespace bridge {

inline constexpr std::size_t MAX_MESH_TRIANGLES = 20'000;

struct MeshTriangles {
  std::size_t mesh = 0;  // index into meshes
  std::string name;      // the mesh's name, or "mesh <index>"
  std::size_t triangles = 0;
};

// The triangles of every mesh, from the accessors' counts alone (no buffer is read).
std::vector<MeshTriangles> count_triangles(const nlohmann::ordered_json& gltf);

struct SimplifiedMesh {
  std::string name;
  std::size_t before = 0;
  std::size_t after = 0;
};

// Simplifies every mesh above `budget` triangles to at most `budget`: borders and UV
// seams kept where the budget allows, each primitive keeping its material, vertices
// untouched (only the index lists change, so texture coordinates stay as they were).
// A primitive that cannot be read (not float positions, another buffer, sparse) stays
// as it is and is left out of the result's count. Throws ModelDamaged when an
// accessor runs past its buffer.
std::vector<SimplifiedMesh> simplify_meshes(GltfDocument& document, std::size_t budget = MAX_MESH_TRIANGLES);

}  // namespace bridge
