#include "server/http/caller_link.hpp"

#include <utility>

namespace bridge {

CallerLink::Watch::Watch(Watch&& other) noexcept
    : link_(std::exchange(other.link_, {})), id_(std::exchange(other.id_, 0)) {}

CallerLink::Watch& CallerLink::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    Watch old(std::move(*this));
    link_ = std::exchange(other.link_, {});
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CallerLink::Watch::~Watch() {
  if (auto link = link_.lock()) link->wakes_.erase(id_);
}

void CallerLink::mark_gone() {
  if (gone_) return;
  gone_ = true;
  // A wake may drop its own watch (or others): run from a copy.
  auto wakes = std::exchange(wakes_, {});
  for (auto& [id, wake] : wakes) wake();
}

void CallerLink::arm() {
  if (auto start = std::exchange(start_, {})) start(shared_from_this());
}

CallerLink::Watch CallerLink::on_gone(std::function<void()> wake) {
  if (gone_) return {};
  const int id = ++next_id_;
  wakes_.emplace(id, std::move(wake));
  return Watch(weak_from_this(), id);
}

}  // namespace bridge
