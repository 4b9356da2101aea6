// Runs the model preparation once on a file, as an import does after the download:
// a GLB (the triangle budget) or a ZIP holding a .gltf and its files (packing, then
// the budget). Writes what Roblox would receive. bench/prepare.sh measures it.
// Usage: prepare_bench glb|zip <in> <out>
#include <fstream>
#include <iostream>
#include <map>

#include "server/model/model_preparation.hpp"
#include "server/upload/zip_archive.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: prepare_bench glb|zip <in> <out>\n";
    return 2;
  }
  // Read in one piece, as the download would hold it.
  std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bridge::PreparedModel prepared;
  if (std::string(argv[1]) == "zip") {
    const bridge::ZipArchive archive(bytes);
    std::map<std::string, std::size_t> index_of;
    std::size_t gltf = 0;
    for (std::size_t i = 0; i < archive.names().size(); ++i) {
      index_of.emplace(archive.names()[i], i);
      if (archive.names()[i].ends_with(".gltf")) gltf = i;
    }
    const bridge::ModelFileLookup files = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = index_of.find(path);
      if (found == index_of.end()) return std::nullopt;
      return bridge::joined(archive.read(found->second, 1u << 30));
    };
    const bridge::ByteBlocks entry = archive.read(gltf, 1u << 30);
    prepared = bridge::prepare_model(entry.pieces(), bridge::ModelKind::gltf, "gltf", archive.names()[gltf], files, {});
  } else {
    prepared = bridge::prepare_model({bytes}, bridge::ModelKind::glb, "glb", "", {}, {});
  }
  for (const auto& line : prepared.report.log_lines) std::cerr << line << "\n";
  std::ofstream out(argv[3], std::ios::binary);
  const std::string& result = prepared.bytes ? *prepared.bytes : bytes;
  out.write(result.data(), static_cast<std::streamsize>(result.size()));
  return 0;
}
