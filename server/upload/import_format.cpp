#include "server/upload/import_format.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "server/http/http_app.hpp"
#include "server/roblox/roblox_answer.hpp"
#include "server/text.hpp"

namespace bridge {
using nlohmann::json;

ImportRequest parse_import_request(const json& body) {
  ImportRequest r;
  std::vector<ValidationIssue> issues;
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
  return {".glb", ".fbx"};
}

std::string format_to_content_type(const std::string& format) {
  if (format == "fbx") return "model/fbx";
  if (format == "gltf") return "model/gltf+json";
  if (format == "obj") return "model/obj";
  return "model/gltf-binary";
}

std::string file_ext_map(const std::string& format) {
  if (format == "fbx" || format == "gltf" || format == "obj") return "model." + format;
  return "model.glb";
}

namespace {

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

std::optional<ChosenEntry> choose_zip_entry(const std::vector<std::string>& names,
                                            const std::vector<std::string>& endings) {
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
    const char quote = (name.find('\'') != std::string::npos && name.find('"') == std::string::npos) ? '"' : '\'';
    if (i) out += ", ";
    out += quote;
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

std::string asset_request_json(const ImportRequest& request, const std::string& user_id) {
  return "{\"assetType\": \"Model\", \"displayName\": " + ascii_json_string(request.display_name) +
         ", \"description\": " + ascii_json_string(request.description) +
         ", \"creationContext\": {\"creator\": {\"userId\": " + ascii_json_string(user_id) + "}}}";
}

std::string asset_page_url(const std::string& creator_hub_origin, const std::string& asset_id) {
  return creator_hub_origin + "/dashboard/creations/store/" + asset_id + "/configure";
}

std::optional<std::string> asset_id_of(const json& operation) {
  if (!operation.is_object()) return std::nullopt;
  const auto response = operation.find("response");
  if (response == operation.end() || !response->is_object()) return std::nullopt;
  const auto id = response->find("assetId");
  if (id == response->end() || id->is_null()) return std::nullopt;
  std::string text = id->is_string() ? text_excerpt(id->get_ref<const std::string&>()) : json_excerpt(*id);
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_asset_id(std::string_view text) {
  return !text.empty() && text.size() <= 30 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> operation_error(const json& operation) {
  if (!operation.is_object()) return std::nullopt;
  const auto error = operation.find("error");
  if (error == operation.end() || error->is_null() || (error->is_object() && error->empty()) ||
      (error->is_string() && error->get_ref<const std::string&>().empty()) || (error->is_array() && error->empty()) ||
      (error->is_boolean() && !error->get<bool>()))
    return std::nullopt;
  if (error->is_object()) {
    const auto message = error->find("message");
    if (message != error->end() && !message->is_null())
      return message->is_string() ? text_excerpt(message->get_ref<const std::string&>(), MAX_ERROR_CHARACTERS)
                                  : json_excerpt(*message);
  }
  return std::string("Unknown error");
}

}  // namespace bridge
