#pragma once
// A .gltf and the files its buffers and images name, packed into one GLB document.
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/model/gltf_document.hpp"
#include "server/model/model_uri.hpp"

namespace bridge {

// A URI of the model names a file that is not there (or one outside the archive, or
// on the network, which is never fetched).
class MissingModelFile : public std::runtime_error {
 public:
  explicit MissingModelFile(std::string uri)
      : std::runtime_error("the model refers to " + uri + ", which is not there"), uri_(std::move(uri)) {}
  const std::string& uri() const { return uri_; }

 private:
  std::string uri_;
};

struct PackedGltf {
  GltfDocument document;
  std::set<std::string> files;  // the archive paths read beside the .gltf
};

// `folder` is the .gltf's folder in the archive ("" at its root); `files` reads the
// archive (a lone download has none). Throws ModelDamaged when the JSON does not hold
// together, MissingModelFile for the first URI that names no file.
PackedGltf pack_gltf(std::string_view gltf_text, const std::string& folder, const ModelFileLookup& files);

}  // namespace bridge
