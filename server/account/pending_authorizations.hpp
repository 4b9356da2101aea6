#pragma once
// Authorization URLs handed out and not yet used by their callback, keyed by the OAuth
// state parameter. Service thread only.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace bridge {

class PendingAuthorizations {
 public:
  // Forgets entries older than ten minutes, then adds this one.
  void add(std::string state, std::string code_verifier, double now);
  // The code verifier of `state`, removed at once so that a state works only once.
  std::optional<std::string> take(const std::string& state);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string code_verifier;
    double created_at = 0;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace bridge
