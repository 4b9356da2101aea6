// The OBJ path of the model preparation on arbitrary text: the OBJ before the first
// NUL byte, the .mtl that every mtllib names after it; a small triangle budget, so the
// simplifier runs too. What comes out must read back as a GLB.
#include <cstdint>
#include <string>

#include "server/model/model_preparation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto nul = bytes.find('\0');
  const std::string obj = bytes.substr(0, nul);
  const std::string mtl = nul == std::string::npos ? "" : bytes.substr(nul + 1);
  const bridge::ModelFileLookup files = [&](const std::string& path) -> std::optional<std::string> {
    if (path.ends_with(".png")) return std::string("\x89PNG\r\n\x1a\n", 8);
    if (path.ends_with(".mtl")) return mtl;
    return std::nullopt;
  };
  const auto prepared = bridge::prepare_model({obj}, bridge::ModelKind::obj, "obj", "models/a.obj", files, {true, 8});
  if (prepared.bytes) (void)bridge::read_glb(*prepared.bytes);
  return 0;
}
