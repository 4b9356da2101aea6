#include "server/account/token_store.hpp"

namespace bridge {

nlohmann::ordered_json user_info_json(const UserInfo& info) {
  return {{"userId", info.user_id}, {"username", info.username}, {"displayName", info.display_name}};
}

std::optional<UserTokens> TokenStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

std::uint64_t TokenStore::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool TokenStore::connected() const {
  std::lock_guard lock(mutex_);
  return tokens_ && !tokens_->access_token.empty();
}

void TokenStore::set(UserTokens tokens) {
  std::lock_guard lock(mutex_);
  tokens_ = std::move(tokens);
  ++generation_;
}

bool TokenStore::replace_tokens_if(std::uint64_t expected_generation, std::string access_token,
                                   std::optional<std::string> refresh_token, double expires_at) {
  std::lock_guard lock(mutex_);
  if (generation_ != expected_generation || !tokens_) return false;
  tokens_->access_token = std::move(access_token);
  tokens_->refresh_token = std::move(refresh_token);
  tokens_->expires_at = expires_at;
  ++generation_;
  return true;
}

bool TokenStore::clear_if(std::uint64_t expected_generation) {
  std::lock_guard lock(mutex_);
  if (generation_ != expected_generation || !tokens_) return false;
  tokens_.reset();
  ++generation_;
  return true;
}

void TokenStore::clear() {
  std::lock_guard lock(mutex_);
  tokens_.reset();
  ++generation_;
}

}  // namespace bridge
