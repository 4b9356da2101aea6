#pragma once
// The URIs inside a model (glTF buffers and images, OBJ's mtllib and map_Kd): data:
// URIs read in place, relative paths resolved against the model's folder in its ZIP.
// Nothing is ever fetched.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// The bytes of a file beside the model (a ZIP entry by its full name); nothing when
// there is no such file.
using ModelFileLookup = std::function<std::optional<std::string>(const std::string& path)>;

// The bytes of a data: URI (base64 or percent-encoded) and its media type; nothing
// when `uri` is no data: URI. Throws ModelDamaged when it is one but does not decode.
struct DataUri {
  std::string media_type;
  std::string bytes;
};
std::optional<DataUri> read_data_uri(std::string_view uri);

// "%20" and the like decoded; nothing when an escape is broken.
std::optional<std::string> percent_decoded(std::string_view text);

// The archive path a relative URI names from `folder` ("" or ending in "/"): decoded,
// "." and ".." applied, "\" taken as "/". Nothing for an absolute URI (a scheme, a
// leading "/"), or one that leaves the archive.
std::optional<std::string> resolve_model_path(std::string_view folder, std::string_view uri, bool percent_encoded);

// The folder part of an archive path: "models/chair.gltf" gives "models/".
std::string folder_of(std::string_view path);

}  // namespace bridge
