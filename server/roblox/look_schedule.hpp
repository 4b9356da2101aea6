#pragma once
// When the bridge asks Roblox again by itself: about an upload nobody polls, and about
// an asset still in moderation review. Pure: the caller brings the time, in
// milliseconds of any clock, and does the asking.
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

using std::chrono::milliseconds;

// The waits before each look, the last one repeated, and how long the looking lasts
// from the start.
struct LookPlan {
  std::vector<milliseconds> waits;
  milliseconds lifetime;
};

// An upload that no status request asked about for 15 s: 15 s, 30 s, 60 s, then every
// 5 min, for an hour from its registration.
const LookPlan& follow_up_plan();
// An asset in review: 30 s after completion, doubling to 30 min, for 24 h.
const LookPlan& review_plan();

enum class LookKind { operation, asset };

struct LookKey {
  LookKind kind;
  std::string id;  // the operation id (which is also the upload record's id)
  auto operator<=>(const LookKey&) const = default;
};

struct DueLook {
  LookKey key;
  std::string asset_id;  // for an asset look
};

class LookSchedule {
 public:
  // At most one look every `pace` over all entries.
  explicit LookSchedule(milliseconds pace = std::chrono::seconds(1)) : pace_(pace) {}

  // Starts (or starts over) looking at `key` by `plan`, the first look a first wait after `start`.
  void add(const LookKey& key, const LookPlan& plan, milliseconds start, std::string asset_id = {});
  // Somebody else asked about it at `now`: the waits start over from there.
  void asked_elsewhere(const LookKey& key, milliseconds now);
  // The look taken from due() is done and settled nothing: the next wait follows.
  void looked(const LookKey& key, milliseconds now);
  void remove(const LookKey& key);
  void clear() { entries_.clear(); }
  bool contains(const LookKey& key) const { return entries_.count(key) > 0; }
  std::size_t size() const { return entries_.size(); }

  // The look to make now, if the pace allows one, earliest first; counts as made at
  // `now` for the pace. Entries past their lifetime are dropped first.
  std::optional<DueLook> due(milliseconds now);
  // When due() may next give something; nothing when no entry is left.
  std::optional<milliseconds> next_time() const;

 private:
  struct Entry {
    const LookPlan* plan;
    milliseconds start;
    milliseconds next;
    std::size_t step;  // index of the wait that led to `next`
    std::string asset_id;
  };
  void drop_expired(milliseconds now);

  milliseconds pace_;
  std::optional<milliseconds> last_look_;
  std::map<LookKey, Entry> entries_;
};

}  // namespace bridge
