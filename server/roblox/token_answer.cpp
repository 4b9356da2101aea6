#include "server/roblox/token_answer.hpp"

#include <stdexcept>

#include "server/roblox/roblox_answer.hpp"

namespace bridge {
using nlohmann::json;

namespace {

// "Token answer" for "token answer": the start of a sentence.
std::string sentence_start(std::string_view what) {
  std::string text(what);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::optional<std::string> claim_text(const json& claims, const char* name) {
  const auto it = claims.find(name);
  if (it == claims.end()) return std::nullopt;
  if (it->is_null()) return std::string();
  return it->is_string() ? it->get<std::string>() : json_excerpt(*it);
}

}  // namespace

TokenAnswer read_token_answer(const json& body, std::string_view what, const std::optional<std::string>& held) {
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
    throw std::runtime_error(sentence_start(what) + " has no access_token");
  const json expires_in = body.value("expires_in", json(DEFAULT_EXPIRES_IN_SECONDS));
  if (!expires_in.is_number())
    throw std::runtime_error(sentence_start(what) + " has an expires_in that is not a number");
  TokenAnswer answer;
  answer.access_token = body["access_token"].get<std::string>();
  answer.refresh_token = held;
  if (const auto it = body.find("refresh_token"); it != body.end())
    answer.refresh_token = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  answer.expires_in = expires_in.get<double>();
  answer.expires_in_text = expires_in.dump();
  return answer;
}

UserinfoAnswer read_userinfo_answer(const json& claims) {
  if (!claims.is_object()) throw std::runtime_error("Userinfo answer is not a JSON object");
  return UserinfoAnswer{claim_text(claims, "sub"), claim_text(claims, "preferred_username"),
                        claim_text(claims, "name")};
}

}  // namespace bridge
