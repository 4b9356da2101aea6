#pragma once
// Model bytes that imports may hold in memory together. An import takes a share
// before it downloads or inflates a model and gives it back when done; while the
// budget is spent, further imports wait their turn, first come first served. Service
// thread only.
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>

namespace bridge {

class CallerLink;

// Until when a take may wait in line, and for whom: a caller who leaves ends the wait.
// One deadline serves every take of an import, so its waits together stay in bound.
struct BudgetWait {
  std::optional<std::chrono::steady_clock::time_point> until;  // none: as long as it takes
  CallerLink* caller = nullptr;

  static BudgetWait at_most(std::chrono::milliseconds bound, CallerLink* caller) {
    return {std::chrono::steady_clock::now() + bound, caller};
  }
};

// A take that found no room within its bound.
struct BudgetWaitTooLong : std::runtime_error {
  BudgetWaitTooLong() : std::runtime_error("No room in the model budget in time") {}
};

class ModelBudget {
 public:
  // Bytes held against the budget until it is destroyed.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { shrink_to(0); }
    // Gives back all but `bytes` (a share never grows).
    void shrink_to(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class ModelBudget;
    Share(ModelBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ModelBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is held, within `capacity` (bytes above the
  // capacity are granted once nothing else is held). Throws BudgetWaitTooLong when the
  // wait's bound passes, and CallerGone when its caller has left; either way nothing
  // is held and the place in line goes to the next.
  boost::asio::awaitable<Share> take(std::uint64_t bytes, std::uint64_t capacity, BudgetWait wait = {});
  std::uint64_t in_use() const { return in_use_; }

 private:
  struct Waiter;
  void give_back(std::uint64_t bytes);
  void serve_waiters();
  bool fits(std::uint64_t bytes, std::uint64_t capacity) const;

  std::uint64_t in_use_ = 0;
  std::list<Waiter*> waiters_;  // oldest first
};

// The two budgets of the imports: downloads, and models inflated out of ZIP archives.
// An inflation never waits for a download share, so the two cannot block each other.
struct ModelBudgets {
  ModelBudget downloads;  // 2 x MAX_MODEL_MB
  ModelBudget inflated;   // 1 x MAX_MODEL_MB
};

}  // namespace bridge
