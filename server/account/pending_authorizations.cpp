#include "server/account/pending_authorizations.hpp"

namespace bridge {

namespace {
constexpr double LIFETIME_SECONDS = 600;
}

void PendingAuthorizations::add(std::string state, std::string code_verifier, double now) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.created_at < now - LIFETIME_SECONDS; });
  entries_[std::move(state)] = {std::move(code_verifier), now};
}

std::optional<std::string> PendingAuthorizations::take(const std::string& state) {
  const auto found = entries_.find(state);
  if (found == entries_.end()) return std::nullopt;
  std::string verifier = std::move(found->second.code_verifier);
  entries_.erase(found);
  return verifier;
}

}  // namespace bridge
