#include "server/model/model_preparation.hpp"

#include <algorithm>

#include "server/log_text.hpp"
#include "server/model/obj_to_gltf.hpp"
#include "server/text.hpp"

namespace bridge {
using nlohmann::ordered_json;

std::string grouped_number(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

std::string joined_with(const std::vector<std::string>& texts, std::string_view between) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out.append(between);
    out.append(text);
  }
  return out;
}

}  // namespace

std::string PreparationReport::summary() const { return joined_with(done, " · "); }

std::string PreparationReport::detail() const { return joined_with(details, "\n"); }

namespace {

// Bytes that may lie in several pieces.
class Pieces {
 public:
  explicit Pieces(const std::vector<std::string_view>& pieces) : pieces_(pieces) {
    for (const auto p : pieces) size_ += p.size();
  }
  std::size_t size() const { return size_; }
  std::string copy(std::size_t offset, std::size_t length) const {
    std::string out;
    std::size_t start = 0;
    for (const auto p : pieces_) {
      if (length == out.size()) break;
      const std::size_t end = start + p.size();
      if (offset < end) {
        const std::size_t from = offset > start ? offset - start : 0;
        out.append(p.substr(from, std::min(p.size() - from, length - out.size())));
      }
      start = end;
    }
    return out;
  }
  std::string joined() const { return copy(0, size_); }
  // The bytes in place when they lie in one piece.
  std::optional<std::string_view> whole() const {
    if (pieces_.size() == 1) return pieces_[0];
    if (pieces_.empty()) return std::string_view();
    return std::nullopt;
  }

 private:
  const std::vector<std::string_view>& pieces_;
  std::size_t size_ = 0;
};

std::string shown_name(const std::string& entry_path, const char* otherwise) {
  return entry_path.empty() ? std::string(otherwise) : entry_path;
}

// With simplifying off: says, once, that the meshes above the budget stay as they are.
void warn_over_budget(const std::vector<MeshTriangles>& meshes, const ModelPreparationOptions& options,
                      PreparationReport& report) {
  std::size_t over = 0, largest = 0;
  std::string largest_name;
  for (const auto& mesh : meshes)
    if (mesh.triangles > options.triangle_budget) {
      ++over;
      if (mesh.triangles > largest) largest = mesh.triangles, largest_name = mesh.name;
    }
  if (over > 0)
    report.log_lines.push_back("[Upload] Warning: MODEL_SIMPLIFY is off, so " + std::to_string(over) +
                               (over == 1 ? " mesh" : " meshes") + " over " + grouped_number(options.triangle_budget) +
                               " triangles " + (over == 1 ? "goes" : "go") + " as it is (" +
                               log_text(largest_name, 200) + ": " + grouped_number(largest) + " triangles)");
}

// Simplifies the meshes above the budget (or says, once, that they stay as they are)
// and adds what was done to the report.
void keep_to_budget(GltfDocument& document, const ModelPreparationOptions& options, PreparationReport& report) {
  if (!options.simplify) {
    warn_over_budget(count_triangles(document.json), options, report);
    return;
  }
  // A mesh none of whose primitives could be read (strips, quantized positions) is
  // as it was: said so, not reported as simplified.
  std::vector<SimplifiedMesh> simplified;
  for (auto& mesh : simplify_meshes(document, options.triangle_budget)) {
    if (mesh.after < mesh.before)
      simplified.push_back(std::move(mesh));
    else
      report.log_lines.push_back("[Upload] Warning: " + log_text(mesh.name, 200) +
                                 " cannot be simplified, so it goes with " + grouped_number(mesh.before) +
                                 " triangles");
  }
  if (simplified.empty()) return;
  std::size_t most = 0;
  for (const auto& mesh : simplified) {
    report.log_lines.push_back("[Upload] Simplified " + log_text(mesh.name, 200) + ": " + std::to_string(mesh.before) +
                               " → " + std::to_string(mesh.after) + " triangles");
    report.details.push_back("Simplified " + mesh.name + ": " + grouped_number(mesh.before) + " → " +
                             grouped_number(mesh.after) + " triangles");
    most = std::max(most, mesh.after);
  }
  report.done.push_back(simplified.size() == 1 ? "Simplified to " + grouped_number(most) + " triangles"
                                               : "Simplified " + std::to_string(simplified.size()) +
                                                     " meshes to at most " + grouped_number(most) + " triangles");
}

// A GLB goes as it came unless a mesh is above the budget; only its JSON is read
// for that.
PreparedModel prepare_glb(const Pieces& bytes, const std::string& upload_format,
                          const ModelPreparationOptions& options) {
  PreparedModel out{std::nullopt, upload_format, {}};
  const GlbLayout layout = glb_layout(bytes.copy(0, GLB_HEADER_BYTES), bytes.size());
  const ordered_json json = parse_gltf_json(bytes.copy(layout.json_offset, layout.json_length));
  const auto meshes = count_triangles(json);
  const bool over = std::any_of(meshes.begin(), meshes.end(),
                                [&](const MeshTriangles& m) { return m.triangles > options.triangle_budget; });
  if (!over) return out;
  if (!options.simplify) {  // the model goes as it came: no need to read it
    warn_over_budget(meshes, options, out.report);
    return out;
  }
  // Only the BIN chunk is copied when the GLB lies in one piece.
  const auto in_place = bytes.whole();
  GltfDocument document = in_place ? read_glb(*in_place) : read_glb(bytes.joined());
  keep_to_budget(document, options, out.report);
  if (!out.report.done.empty()) out.bytes = write_glb(document);
  return out;
}

PreparedModel prepare_gltf(const Pieces& bytes, const std::string& entry_path, const ModelFileLookup& files,
                           const ModelPreparationOptions& options) {
  PackedGltf packed = pack_gltf(bytes.joined(), folder_of(entry_path), files);
  PreparedModel out{std::nullopt, "glb", {}};
  const std::size_t count = packed.files.size() + 1;
  out.report.done.push_back("Packed glTF with " + std::to_string(count) + (count == 1 ? " file" : " files"));
  std::string sentence = "Packed " + shown_name(entry_path, "the glTF");
  for (const auto& file : packed.files) {
    sentence.append(file == *packed.files.begin() ? " with " : ", ");
    sentence.append(file);
  }
  out.report.details.push_back(sentence + " into one GLB");
  keep_to_budget(packed.document, options, out.report);
  out.bytes = write_glb(packed.document);
  out.report.log_lines.insert(out.report.log_lines.begin(), "[Upload] Packed glTF with " + std::to_string(count) +
                                                                (count == 1 ? " file" : " files") + " into GLB (" +
                                                                std::to_string(kilobytes(out.bytes->size())) + " KB)");
  return out;
}

PreparedModel prepare_obj(const Pieces& bytes, const std::string& entry_path, const ModelFileLookup& files,
                          const ModelPreparationOptions& options) {
  ConvertedObj converted = obj_to_gltf(bytes.joined(), folder_of(entry_path), files);
  PreparedModel out{std::nullopt, "glb", {}};
  out.report.done.push_back("Converted from OBJ");
  out.report.details.push_back(
      "Converted " + shown_name(entry_path, "the OBJ") + " to GLB with " + std::to_string(converted.materials) +
      (converted.materials == 1 ? " material and " : " materials and ") + std::to_string(converted.textures) +
      (converted.textures == 1 ? " texture" : " textures"));
  for (const auto& note : converted.notes) {
    out.report.log_lines.push_back("[Upload] OBJ " + log_text(note, 300));
    out.report.details.push_back("The " + note);
  }
  keep_to_budget(converted.document, options, out.report);
  out.bytes = write_glb(converted.document);
  out.report.log_lines.insert(out.report.log_lines.begin(), "[Upload] Converted OBJ to GLB (" +
                                                                std::to_string(kilobytes(out.bytes->size())) + " KB)");
  return out;
}

const char* format_name(ModelKind kind) {
  switch (kind) {
    case ModelKind::glb: return "GLB";
    case ModelKind::gltf: return "glTF";
    case ModelKind::obj: return "OBJ";
    default: return "model";
  }
}

}  // namespace

PreparedModel prepare_model(const std::vector<std::string_view>& model, ModelKind kind,
                            const std::string& upload_format, const std::string& entry_path,
                            const ModelFileLookup& files, const ModelPreparationOptions& options) {
  const Pieces bytes(model);
  try {
    switch (kind) {
      case ModelKind::glb: return prepare_glb(bytes, upload_format, options);
      case ModelKind::gltf: return prepare_gltf(bytes, entry_path, files, options);
      case ModelKind::obj: return prepare_obj(bytes, entry_path, files, options);
      case ModelKind::other: break;
    }
    return PreparedModel{std::nullopt, upload_format, {}};
  } catch (const ModelDamaged& e) {
    return PreparedModel{std::nullopt,
                         upload_format,
                         {{},
                          {},
                          {std::string("[Upload] The model does not read as ") + format_name(kind) + " (" + e.what() +
                           "): sent as it is"}}};
  } catch (const nlohmann::json::exception&) {
    return PreparedModel{std::nullopt,
                         upload_format,
                         {{},
                          {},
                          {std::string("[Upload] The model does not read as ") + format_name(kind) +
                           " (its JSON does not hold together): sent as it is"}}};
  }
}

}  // namespace bridge
