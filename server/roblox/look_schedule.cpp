#include "server/roblox/look_schedule.hpp"

#include <algorithm>

namespace bridge {
using namespace std::chrono_literals;

const LookPlan& follow_up_plan() {
  static const LookPlan plan{{15s, 30s, 60s, 5min}, 1h};
  return plan;
}

const LookPlan& review_plan() {
  static const LookPlan plan{{30s, 60s, 2min, 4min, 8min, 16min, 30min}, 24h};
  return plan;
}

void LookSchedule::add(const LookKey& key, const LookPlan& plan, milliseconds start, std::string asset_id) {
  entries_[key] = Entry{&plan, start, start + plan.waits.front(), 0, std::move(asset_id)};
}

void LookSchedule::asked_elsewhere(const LookKey& key, milliseconds now) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.step = 0;
    it->second.next = now + it->second.plan->waits.front();
  }
}

void LookSchedule::looked(const LookKey& key, milliseconds now) {
  if (auto it = entries_.find(key); it != entries_.end()) {
    Entry& e = it->second;
    e.step = std::min(e.step + 1, e.plan->waits.size() - 1);
    e.next = now + e.plan->waits[e.step];
  }
}

void LookSchedule::remove(const LookKey& key) { entries_.erase(key); }

void LookSchedule::drop_expired(milliseconds now) {
  std::erase_if(entries_, [&](const auto& e) { return now >= e.second.start + e.second.plan->lifetime; });
}

std::optional<DueLook> LookSchedule::due(milliseconds now) {
  drop_expired(now);
  if (last_look_ && now < *last_look_ + pace_) return std::nullopt;
  auto earliest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.next <= now && (earliest == entries_.end() || it->second.next < earliest->second.next))
      earliest = it;
  if (earliest == entries_.end()) return std::nullopt;
  last_look_ = now;
  return DueLook{earliest->first, earliest->second.asset_id};
}

std::optional<milliseconds> LookSchedule::next_time() const {
  std::optional<milliseconds> next;
  for (const auto& [key, e] : entries_) {
    // An entry is at the latest woken for when it ends, so it is dropped in time.
    const milliseconds at = std::min(e.next, e.start + e.plan->lifetime);
    if (!next || at < *next) next = at;
  }
  if (next && last_look_) next = std::max(*next, *last_look_ + pace_);
  return next;
}

}  // namespace bridge
