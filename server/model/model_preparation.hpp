#pragma once
// Model preparation: between taking the model out of the download and creating the
// asset, the model is made into a file Roblox takes. OBJ and glTF become one GLB,
// meshes above Roblox's triangle budget are simplified, and GLB and FBX within the
// limits go byte for byte as they came. Bytes in, bytes out and a short report; no
// network, no window.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/model/gltf_pack.hpp"
#include "server/model/mesh_budget.hpp"
#include "server/model/model_uri.hpp"

namespace bridge {

// What the model is taken for, from the format it is sent as.
enum class ModelKind { glb, gltf, obj, other };

struct ModelPreparationOptions {
  bool simplify = true;  // MODEL_SIMPLIFY
  std::size_t triangle_budget = MAX_MESH_TRIANGLES;
};

// What was done, each step as a short text for the Activity row and the card
// ("Converted from OBJ") and a sentence for the tooltip; and the log lines.
struct PreparationReport {
  std::vector<std::string> done;
  std::vector<std::string> details;
  std::vector<std::string> log_lines;

  bool empty() const { return done.empty(); }
  std::string summary() const;  // the short texts joined by " · "
  std::string detail() const;   // the sentences, one a line
};

struct PreparedModel {
  std::optional<std::string> bytes;  // nothing: the model goes as it came
  std::string upload_format;         // "glb" once made into one, else as given
  PreparationReport report;
};

// `model` is the model's bytes as they lie; `entry_path` its name in the ZIP (empty
// for a plain download, which has no `files`). Throws MissingModelFile when a glTF
// names a file that is not there; every other problem of the model leaves it as it
// came, with one log line.
PreparedModel prepare_model(const std::vector<std::string_view>& model, ModelKind kind,
                            const std::string& upload_format, const std::string& entry_path,
                            const ModelFileLookup& files, const ModelPreparationOptions& options);

// 20000 as "20,000".
std::string grouped_number(std::size_t n);

}  // namespace bridge
