// The import request body: any bytes as a JSON body, validation and defaults.
#include <cstdint>
#include <string>

#include "server/http/http_app.hpp"
#include "server/roblox/asset_creation.hpp"
#include "server/upload/import_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return 0;
  try {
    const bridge::ImportRequest request = bridge::parse_import_request(body);
    // A valid request always builds its asset request part, in ASCII only (DEL included).
    const std::string part = bridge::asset_request_json(request.display_name, request.description, "2000001");
    for (unsigned char c : part)
      if (c > 0x7F) __builtin_trap();
    (void)nlohmann::json::parse(part);  // and it is JSON
    (void)bridge::target_extensions(request.format);
  } catch (const bridge::ValidationError&) {}
  return 0;
}
