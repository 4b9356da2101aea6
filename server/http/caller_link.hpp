#pragma once
// Whether the client that sent a request is still connected. The connection marks it
// gone when the client closes or resets its side while the request's handler runs, so
// a long handler can stop work nobody will receive. Service thread only.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace bridge {

class CallerLink : public std::enable_shared_from_this<CallerLink> {
 public:
  // Ends a call registered with on_gone when it goes out of scope.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class CallerLink;
    Watch(std::weak_ptr<CallerLink> link, int id) : link_(std::move(link)), id_(id) {}
    std::weak_ptr<CallerLink> link_;
    int id_ = 0;
  };

  bool gone() const { return gone_; }
  // Runs every registered call once; later calls to it do nothing.
  void mark_gone();
  // Calls `wake` once when the caller goes; never when it has gone already (ask gone()).
  [[nodiscard]] Watch on_gone(std::function<void()> wake);

 private:
  bool gone_ = false;
  int next_id_ = 0;
  std::map<int, std::function<void()>> wakes_;
};

// Thrown by work that stopped because its caller left.
struct CallerGone : std::runtime_error {
  CallerGone() : std::runtime_error("The caller disconnected") {}
};

}  // namespace bridge
