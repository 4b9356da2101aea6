#pragma once
// The token store: the one connected Roblox account, in memory only.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace bridge {

struct UserInfo {
  std::string user_id;
  std::string username;
  std::string display_name;
};

struct UserTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  double expires_at = 0;
  std::optional<UserInfo> user_info;
};

nlohmann::ordered_json user_info_json(const UserInfo& info);

// Every write replaces the whole record under the lock, so a reader on either thread
// sees the store wholly before or after a write. The generation changes with every
// write, so a late answer can tell whether the store moved on while it waited.
class TokenStore {
 public:
  std::optional<UserTokens> snapshot() const;
  std::uint64_t generation() const;
  bool connected() const;

  void set(UserTokens tokens);
  // Applies a refresh only if nothing was written since `expected_generation`.
  bool replace_tokens_if(std::uint64_t expected_generation, std::string access_token,
                         std::optional<std::string> refresh_token, double expires_at);
  void clear();
  // Clears only if nothing was written since `expected_generation`.
  bool clear_if(std::uint64_t expected_generation);

 private:
  mutable std::mutex mutex_;
  std::optional<UserTokens> tokens_;
  std::uint64_t generation_ = 0;
};

}  // namespace bridge
