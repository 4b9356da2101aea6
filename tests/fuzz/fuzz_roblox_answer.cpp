// What the bridge reads out of Roblox's answers (token, userinfo, creation, operation):
// any bytes as an answer body. Whatever parses, the readers and the short renderings
// must stay bounded: an asset id that passes is digits only, excerpts stay short.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/roblox/operation.hpp"
#include "server/roblox/roblox_answer.hpp"
#include "server/roblox/token_answer.hpp"

namespace {

bool short_enough(const std::string& text, std::size_t characters) {
  return text.size() <= characters * 4 + 4;  // a character is at most 4 bytes, plus the ellipsis
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (!short_enough(bridge::text_excerpt(body), bridge::EXCERPT_CHARACTERS)) __builtin_trap();
  nlohmann::json answer;
  try {
    answer = bridge::parse_roblox_json(body, "fuzzed answer");
  } catch (const std::exception&) {
    return 0;
  }
  if (!short_enough(bridge::json_excerpt(answer), bridge::EXCERPT_CHARACTERS)) __builtin_trap();
  if (const auto error = bridge::operation_error(answer)) {
    if (!short_enough(*error, bridge::MAX_ERROR_CHARACTERS)) __builtin_trap();
  }
  (void)bridge::operation_done(answer);
  if (const auto path = bridge::operation_path(answer)) (void)bridge::operation_id_of(*path);
  // An unusable token or userinfo answer is refused with std::runtime_error, nothing else.
  try {
    (void)bridge::read_token_answer(answer, "token answer", "held");
  } catch (const std::runtime_error&) {}
  try {
    (void)bridge::read_userinfo_answer(answer);
  } catch (const std::runtime_error&) {}
  if (const auto asset_id = bridge::asset_id_of(answer)) {
    if (!short_enough(*asset_id, bridge::EXCERPT_CHARACTERS)) __builtin_trap();
    if (bridge::is_asset_id(*asset_id) && asset_id->find_first_not_of("0123456789") != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
