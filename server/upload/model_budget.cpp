#include "server/upload/model_budget.hpp"

#include <utility>

#include "server/http/caller_link.hpp"
#include "server/loop_event.hpp"

namespace bridge {
namespace asio = boost::asio;

// A coroutine waiting in line. If the coroutine goes away while waiting, its place
// goes with it; a grant it never took is given back.
struct ModelBudget::Waiter {
  Waiter(ModelBudget& budget_in, std::uint64_t bytes_in, std::uint64_t capacity_in)
      : budget(budget_in), bytes(bytes_in), capacity(capacity_in) {}
  ~Waiter() {
    if (granted && !handed_over) {
      budget.give_back(bytes);
    } else if (!granted) {
      // It may have held back smaller takes behind it.
      budget.waiters_.remove(this);
      budget.serve_waiters();
    }
  }
  ModelBudget& budget;
  LoopEvent wake;  // a grant, or the caller gone
  std::uint64_t bytes;
  std::uint64_t capacity;
  bool granted = false;
  bool handed_over = false;
};

// The source is left without a budget, so its destructor gives nothing back a second time.
ModelBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ModelBudget::Share& ModelBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    shrink_to(0);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ModelBudget::Share::shrink_to(std::uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

bool ModelBudget::fits(std::uint64_t bytes, std::uint64_t capacity) const {
  // An empty budget admits any size, or a request above the capacity would wait forever. With 300
  // of 512 in use, 200 fits and 256 waits.
  return in_use_ == 0 || in_use_ + bytes <= capacity;
}

asio::awaitable<ModelBudget::Share> ModelBudget::take(std::uint64_t bytes, std::uint64_t capacity, BudgetWait wait) {
  if (wait.caller && wait.caller->gone()) throw CallerGone();
  if (waiters_.empty() && fits(bytes, capacity)) {
    in_use_ += bytes;
    co_return Share(this, bytes);
  }
  Waiter waiter(*this, bytes, capacity);
  waiters_.push_back(&waiter);
  CallerLink::Watch watch;
  if (wait.caller) watch = wait.caller->on_gone([&waiter] { waiter.wake.set(); });
  while (!waiter.granted) {
    if (wait.caller && wait.caller->gone()) throw CallerGone();
    const bool woken = co_await waiter.wake.wait_until(wait.until.value_or(LoopEvent::Clock::time_point::max()));
    if (!woken && !waiter.granted) throw BudgetWaitTooLong();  // the bound passed, not a grant
  }
  waiter.handed_over = true;
  co_return Share(this, bytes);
}

void ModelBudget::give_back(std::uint64_t bytes) {
  in_use_ -= bytes;
  serve_waiters();
}

// First come, first served: a large waiter is not overtaken by smaller ones.
void ModelBudget::serve_waiters() {
  while (!waiters_.empty() && fits(waiters_.front()->bytes, waiters_.front()->capacity)) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    in_use_ += next->bytes;
    next->granted = true;
    next->wake.set();
  }
}

}  // namespace bridge
