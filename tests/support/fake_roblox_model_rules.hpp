#pragma once
// What Roblox takes as the file of a Model asset creation, as its Assets guide says
// (cloud/guides/usage-assets.md, "Supported asset types and limits"): one file per
// call, of at most 20 MB, of the content types listed for Model.
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_roblox.hpp"

namespace bridge::testing {

// Roblox's refusal of the call's files, as message text; nothing when they are taken.
std::optional<std::string> model_file_refusal(const std::vector<FormPart>& parts);

}  // namespace bridge::testing
