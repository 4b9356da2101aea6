#pragma once
// Reading the answers of Roblox's OAuth endpoints: the token endpoint's tokens (after a
// sign-in and after a refresh alike) and the userinfo endpoint's claims.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// Access tokens last 15 minutes (oauth2-reference.md): the lifetime when none is given.
inline constexpr int DEFAULT_EXPIRES_IN_SECONDS = 900;

struct TokenAnswer {
  std::string access_token;
  std::optional<std::string> refresh_token;  // the one to hold from now on
  double expires_in = DEFAULT_EXPIRES_IN_SECONDS;
  std::string expires_in_text;  // as Roblox wrote it, for the log
};

// The tokens of a 200 answer. Roblox issues a new refresh token with every answer and
// each one works once: a string is the token to hold; none given keeps `held` (nothing
// at a sign-in); any other value holds none. Throws std::runtime_error naming `what`
// ("token answer", "token refresh answer") when there is no string access_token or
// expires_in is not a number.
TokenAnswer read_token_answer(const nlohmann::json& body, std::string_view what,
                              const std::optional<std::string>& held = std::nullopt);

// The claims the bridge uses, as text: strings as they are, null as empty, any other
// value as a short JSON excerpt; nothing when the claim is absent.
struct UserinfoAnswer {
  std::optional<std::string> sub;
  std::optional<std::string> preferred_username;
  std::optional<std::string> name;
};

// The claims of a 200 userinfo answer; std::runtime_error when it is not a JSON object.
UserinfoAnswer read_userinfo_answer(const nlohmann::json& claims);

}  // namespace bridge
