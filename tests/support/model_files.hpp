#pragma once
// Small models made in code for the preparation tests: glTF documents with grids of
// triangles, and readers of what a prepared GLB holds.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/model/gltf_document.hpp"

namespace bridge::testing {

struct TestPrimitive {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> uvs;        // u, v per vertex; empty: none
  std::vector<std::uint32_t> indices;
  int material = 0;
};

// A flat grid of `columns` x `rows` quads (two triangles each) starting at x = `x0`,
// with texture coordinates from 0 to 1 across it.
TestPrimitive grid(int columns, int rows, float x0 = 0);

// One mesh named `name` of these primitives, materials "m0", "m1", ... as many as the
// primitives name.
GltfDocument document_of(const std::vector<TestPrimitive>& primitives, const std::string& name = "grid");
std::string glb_of(const std::vector<TestPrimitive>& primitives, const std::string& name = "grid");

// An accessor's values, whatever its component type.
std::vector<float> floats_of(const GltfDocument& document, std::size_t accessor);
std::vector<std::uint32_t> indices_of(const GltfDocument& document, std::size_t accessor);
// The bytes of a bufferView.
std::string view_bytes(const GltfDocument& document, std::size_t view);

}  // namespace bridge::testing
