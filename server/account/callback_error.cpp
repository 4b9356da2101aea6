#include "server/account/callback_error.hpp"

#include "server/log_text.hpp"
#include "server/roblox/roblox_answer.hpp"

namespace bridge {

namespace {

// Sentences for the error codes of an authorization answer, for when Roblox gives no
// description of its own.
std::string sentence_for(std::string_view error) {
  if (error == "invalid_request") return "Roblox could not read the sign-in request. Please try again.";
  if (error == "unauthorized_client") return "Roblox does not let this bridge sign in this way.";
  if (error == "unsupported_response_type") return "Roblox does not support this kind of sign-in.";
  if (error == "invalid_scope") return "Roblox refused the permissions the bridge asked for.";
  if (error == "server_error") return "Roblox had a problem with the sign-in. Please try again.";
  if (error == "temporarily_unavailable") return "Roblox cannot sign you in right now. Please try again later.";
  return "Roblox ended the sign-in.";
}

}  // namespace

CallbackError callback_error(std::string_view error, std::string_view description) {
  if (error == "access_denied") return {"Sign-in was cancelled", "[OAuth] Sign-in was cancelled at Roblox"};
  const std::string shown = description.empty() ? sentence_for(error) : text_excerpt(description);
  std::string line = "[OAuth] Roblox ended the sign-in: " + log_text(std::string(error));
  if (!description.empty()) line += ": " + log_text(std::string(description));
  return {shown, line};
}

}  // namespace bridge
