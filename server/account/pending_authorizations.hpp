#pragma once
// Authorization URLs handed out and not yet used by their callback, keyed by the OAuth
// state parameter. Service thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace bridge {

class PendingAuthorizations {
 public:
  static constexpr std::size_t MAX_ENTRIES = 1000;

  // Forgets entries older than ten minutes, then adds this one; beyond MAX_ENTRIES
  // the oldest entries make room.
  void add(std::string state, std::string code_verifier, double now);
  // The code verifier of `state`, removed at once so that a state works only once.
  std::optional<std::string> take(const std::string& state);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string code_verifier;
    double created_at = 0;
    std::uint64_t serial = 0;  // order of adding
  };
  void erase(std::map<std::string, Entry>::iterator entry);

  std::map<std::string, Entry> entries_;
  std::map<std::uint64_t, std::string> by_age_;  // serial -> state, oldest first
  std::uint64_t next_serial_ = 0;
};

}  // namespace bridge
