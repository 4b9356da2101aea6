/*
 * Turns the JSON body of a model import into a checked request, picks the model entry out of a
 * ZIP's names, and writes those names out for a refusal. A request is parsed first and its name
 * lengths are tested afterwards. For an archive, the requested format gives the endings, and these
 * select the entry. The functions share no state.
 */
#include "server/upload/import_format.hpp"

#include "server/http/http_app.hpp"
#include "server/text.hpp"

namespace bridge {
using nlohmann::json;

ImportRequest parse_import_request(const json& body) {
  ImportRequest r;
  std::vector<ValidationIssue> issues;
  // Problems are collected, not thrown at once, so one error reports every bad field. An absent
  // optional field keeps its default from ImportRequest; an explicit null is refused as a
  // non-string.
  auto take = [&](const char* name, std::string& into, bool required) {
    const auto it = body.find(name);
    if (it == body.end()) {
      if (required) issues.push_back({{"body", name}, "Field required", "missing"});
      return;
    }
    if (!it->is_string()) {
      issues.push_back({{"body", name}, "Input should be a valid string", "string_type"});
      return;
    }
    into = it->get<std::string>();
  };
  take("modelUrl", r.model_url, true);
  take("format", r.format, false);
  take("displayName", r.display_name, false);
  take("description", r.description, false);
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return r;
}

std::optional<std::string> name_length_problem(const ImportRequest& request) {
  if (character_count(request.display_name) > MAX_DISPLAY_NAME_CHARACTERS)
    return "displayName is longer than " + std::to_string(MAX_DISPLAY_NAME_CHARACTERS) + " characters";
  if (character_count(request.description) > MAX_DESCRIPTION_CHARACTERS)
    return "description is longer than " + std::to_string(MAX_DESCRIPTION_CHARACTERS) + " characters";
  return std::nullopt;
}

std::vector<std::string> target_extensions(const std::string& format) {
  if (format == "fbx") return {".fbx"};
  if (format == "glb") return {".glb"};
  if (format == "gltf") return {".gltf", ".glb"};
  if (format == "obj") return {".obj"};
  // Any other text lands here, "GLB" in capitals too, since the comparisons are exact.
  return {".glb", ".fbx"};
}

namespace {

bool ends_with(const std::string& text, const std::string& ending) {
  // The size test comes first: without it the unsigned subtraction would wrap for a short name and
  // compare would throw.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

std::optional<ChosenEntry> choose_zip_entry(const std::vector<std::string>& names,
                                            const std::vector<std::string>& endings) {
  // Archive order outranks the order of the endings: with .glb and .fbx wanted, "a.fbx" before
  // "b.glb" yields index 0 and "fbx".
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = ascii_lower(names[i]);
    for (const auto& ending : endings)
      if (ends_with(name, ending)) {
        // The upload format follows the ending found, checked longest first.
        for (const char* format : {"gltf", "glb", "fbx", "obj"})
          if (ends_with(name, std::string(".") + format)) return ChosenEntry{i, format};
      }
  }
  return std::nullopt;
}

std::string bracketed_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // A name holding both kinds of quote gets single quotes, with its own single quotes escaped.
    const char quote = (name.find('\'') != std::string::npos && name.find('"') == std::string::npos) ? '"' : '\'';
    if (i) out += ", ";
    out += quote;
    // Unsigned, so UTF-8 bytes from 0x80 up pass through unchanged instead of comparing as
    // negative.
    for (const unsigned char c : name) {
      if (c == '\\' || c == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        // High half first: byte 0x1B becomes \x1b.
        out += hex[c >> 4];
        out += hex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
    }
    out += quote;
  }
  return out + "]";
}

}  // namespace bridge
