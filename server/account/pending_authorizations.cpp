/*
 * Two maps are kept in step: one finds an entry by state, the other orders the states by serial.
 * Entries leave through erase, which updates both.
 */
#include "server/account/pending_authorizations.hpp"

namespace bridge {

namespace {
constexpr double LIFETIME_SECONDS = 600;
}

void PendingAuthorizations::add(std::string state, std::string code_verifier, double now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto current = it++;
    // With now at 1000, an entry created at 399 goes and one created at 400 stays.
    if (current->second.created_at < now - LIFETIME_SECONDS) erase(current);
  }
  if (auto existing = entries_.find(state); existing != entries_.end()) erase(existing);
  while (entries_.size() >= MAX_ENTRIES) erase(entries_.find(by_age_.begin()->second));
  const std::uint64_t serial = next_serial_++;
  // The state is copied here because the next line moves it away.
  by_age_.emplace(serial, state);
  entries_.emplace(std::move(state), Entry{std::move(code_verifier), now, serial});
}

std::optional<std::string> PendingAuthorizations::take(const std::string& state) {
  const auto found = entries_.find(state);
  if (found == entries_.end()) return std::nullopt;
  std::string verifier = std::move(found->second.code_verifier);
  erase(found);
  return verifier;
}

void PendingAuthorizations::erase(std::map<std::string, Entry>::iterator entry) {
  // Must come first: the serial is read from the entry that the next line destroys.
  by_age_.erase(entry->second.serial);
  entries_.erase(entry);
}

}  // namespace bridge
