#pragma once
// What Roblox says when it refuses: its error bodies come in a few documented shapes
// (Open Cloud {"code", "message"}, {"error", "message"}, gateway {"errors": [...]},
// validation {"title", "errors": {...}}, OAuth {"error", "error_description"}); the
// bridge quotes the words in them, not the JSON around them.
#include <string>
#include <string_view>

namespace bridge {

// Roblox's message (with its code in brackets when both are given) read from an error
// body, cut to EXCERPT_CHARACTERS; a body in no known shape is quoted as it stands,
// also cut. Empty for an empty body.
std::string roblox_error_text(std::string_view body);

// The OAuth `error` member ("invalid_grant", ...) of a token endpoint's refusal, else
// what roblox_error_text reads from it.
std::string oauth_error_text(std::string_view body);

}  // namespace bridge
