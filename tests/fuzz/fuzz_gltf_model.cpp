// The glTF and GLB paths of the model preparation on arbitrary bytes: the first byte
// chooses a .gltf (whose URIs find a small buffer beside it) or a GLB; a small
// triangle budget, so the simplifier runs too. What comes out must read back as a GLB.
#include <cstdint>
#include <string>

#include "server/model/model_preparation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bridge::ModelFileLookup files = [](const std::string& path) -> std::optional<std::string> {
    if (path.starts_with("scene/")) return std::string(96, '\x01');
    return std::nullopt;
  };
  try {
    const bool as_glb = data[0] & 1;
    const auto prepared = bridge::prepare_model({bytes}, as_glb ? bridge::ModelKind::glb : bridge::ModelKind::gltf,
                                                as_glb ? "glb" : "gltf", "scene/a.gltf", files, {true, 2});
    if (prepared.bytes) (void)bridge::read_glb(*prepared.bytes);
  } catch (const bridge::MissingModelFile&) {}
  return 0;
}
