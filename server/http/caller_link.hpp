#pragma once
// Whether the client that sent a request is still connected. A route whose handler
// waits on the network arms the link, and the connection then watches for the client
// to close, half-close or reset its side while the handler runs, so a long handler can
// stop work nobody will receive. Service thread only.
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

  // Marked gone, or, while the connection has stopped reading, seen to have left by
  // asking the socket itself.
  bool gone() const { return gone_ || (ask_socket_ && ask_socket_()); }
  // Runs every registered call once; later calls to it do nothing.
  void mark_gone();

  // The connection's side: how to start watching, and how to ask the socket.
  void on_arm(std::function<void(std::shared_ptr<CallerLink>)> start) { start_ = std::move(start); }
  void set_socket_question(std::function<bool()> left) { ask_socket_ = std::move(left); }
  // Starts the connection's watch (once); a link no connection watches ignores it.
  void arm();
  // Calls `wake` once when the caller goes; never when it has gone already (ask gone()).
  [[nodiscard]] Watch on_gone(std::function<void()> wake);

 private:
  bool gone_ = false;
  int next_id_ = 0;
  std::map<int, std::function<void()>> wakes_;
  std::function<void(std::shared_ptr<CallerLink>)> start_;
  std::function<bool()> ask_socket_;
};

// Thrown by work that stopped because its caller left.
struct CallerGone : std::runtime_error {
  CallerGone() : std::runtime_error("The caller disconnected") {}
};

}  // namespace bridge
