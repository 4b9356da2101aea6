// The origin check on any bytes: never deeper than the stack allows, never admits an
// origin longer than the bound, and for origins within it agrees with the standard
// library's ECMAScript matcher on the default preview pattern.
#include <cstdint>
#include <regex>
#include <string>

#include "server/http/cors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string pattern = R"(https://.*\.preview\.ondrix\.ai)";
  static const bridge::CorsPolicy policy({"https://ondrix.ai", "http://localhost:3700", "http://localhost:3000"},
                                         pattern);
  static const std::regex reference(pattern, std::regex::ECMAScript);
  const std::string origin(reinterpret_cast<const char*>(data), size);
  const bool allowed = policy.allows(origin);
  if (allowed && origin.size() > bridge::CorsPolicy::MAX_ORIGIN_LENGTH) __builtin_trap();
  bool printable = true;
  for (unsigned char c : origin) printable = printable && c > 0x20 && c < 0x7F;
  // The reference recurses per character, so it only sees what the bound lets through.
  if (printable && origin.size() <= bridge::CorsPolicy::MAX_ORIGIN_LENGTH) {
    const bool exact =
        origin == "https://ondrix.ai" || origin == "http://localhost:3700" || origin == "http://localhost:3000";
    if (allowed != (exact || std::regex_match(origin, reference))) __builtin_trap();
  } else if (allowed) {
    __builtin_trap();
  }
  return 0;
}
