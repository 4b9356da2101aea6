#pragma once
// Reading an Open Cloud Operation (the answer of an asset creation and of
// GET /assets/v1/operations/{id}): its path, whether it is done, its error, and the
// asset id in its response. The moderation of that asset is read in moderation.hpp.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

// An operation is a JSON object; anything else throws std::runtime_error "Roblox
// answered the <call> with something that is not a JSON object" ("asset creation",
// "operation lookup").
void expect_operation_object(const nlohmann::json& answer, std::string_view call);

// `path` when it is a string that is not empty ("operations/{id}").
std::optional<std::string> operation_path(const nlohmann::json& operation);

// The operation id: what follows the path's last "/"; empty when the path ends in one.
std::string operation_id_of(std::string_view path);

// Only a boolean true counts as done.
bool operation_done(const nlohmann::json& operation);

// The longest error text taken from an operation into records and answers.
inline constexpr std::size_t MAX_ERROR_CHARACTERS = 1000;

// The operation's error message when `error` is present and not empty: its `message`
// (cut to MAX_ERROR_CHARACTERS; a value that is not text as a short JSON excerpt), or
// "Unknown error".
std::optional<std::string> operation_error(const nlohmann::json& operation);

// response.assetId as text (a number in decimal, other values as a short JSON excerpt);
// nothing when absent, null or empty.
std::optional<std::string> asset_id_of(const nlohmann::json& operation);

// True for the asset ids Roblox issues: decimal digits only, so one can go into a URL.
bool is_asset_id(std::string_view text);

}  // namespace bridge
