#pragma once
// Shared by the window tests: a timer source the test moves on by hand, and ways to
// read the window back through Tcl.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "window/gui_seams.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"

namespace bridge::testing {

// Timers that fire only when the test advances the clock, each at its due time and in
// time order (posting order among equals); tasks armed while advancing run too when due.
class FakeTimers {
 public:
  TimerSource source() {
    return [this](int ms, std::function<void()> task) { due_[{now_ + ms, ++sequence_}] = std::move(task); };
  }
  // The clock the timers follow, in milliseconds.
  std::function<std::int64_t()> clock() {
    return [this] { return static_cast<std::int64_t>(now_); };
  }
  std::size_t armed() const { return due_.size(); }
  void advance(long ms) {
    const long end = now_ + ms;
    while (!due_.empty() && due_.begin()->first.first <= end) {
      auto entry = due_.extract(due_.begin());
      now_ = entry.key().first;
      entry.mapped()();
    }
    now_ = end;
  }

 private:
  long now_ = 0;
  long sequence_ = 0;
  std::map<std::pair<long, long>, std::function<void()>> due_;
};

// Paths of the widgets the tests look at.
namespace paths {
inline std::string status_value(const std::string& row) { return ".status.card." + row + ".value"; }
inline std::string status_dot(const std::string& row) { return ".status.card." + row + ".dot"; }
inline const std::string arrow = ".history.toggle.arrow";
inline const std::string title = ".history.toggle.title";
inline const std::string count = ".history.toggle.count";
inline const std::string clear = ".history.clear";
inline const std::string latest = ".content.latest";  // the latest card is .content.latest.card
inline const std::string canvas = ".content.list.canvas";
inline const std::string cards = ".content.list.canvas.cards";
}  // namespace paths

// One notch of the mouse wheel over `widget`, down (1) or up (-1): X11 sends a notch as
// button 5 or 4, Windows as a <MouseWheel> of 120, Aqua as a <MouseWheel> of 1.
inline void wheel_notch(TkCalls& tk, const std::string& widget, int down) {
  if (theme::ON_WINDOWS)
    tk.call({"event", "generate", widget, "<MouseWheel>", "-delta", std::to_string(-120 * down)});
  else if (theme::ON_MAC)
    tk.call({"event", "generate", widget, "<MouseWheel>", "-delta", std::to_string(-down)});
  else
    tk.call({"event", "generate", widget, down > 0 ? "<Button-5>" : "<Button-4>"});
}

// Reads the widget tree of one interpreter.
class WidgetReader {
 public:
  explicit WidgetReader(TkCalls& tk) : tk_(tk) {}

  std::string text(const std::string& w) { return tk_.call({w, "cget", "-text"}); }
  std::string fg(const std::string& w) { return tk_.call({w, "cget", "-fg"}); }
  std::string dot(const std::string& canvas) {
    return tk_.call({canvas, "itemcget", tk_.call({canvas, "find", "all"}), "-fill"});
  }
  std::vector<std::string> children(const std::string& w) {
    return TkCalls::split_list(tk_.call({"winfo", "children", w}));
  }
  // The widgets packed in `w`, top to bottom: the order on screen.
  std::vector<std::string> packed(const std::string& w) { return TkCalls::split_list(tk_.call({"pack", "slaves", w})); }

  // Labels placed on screen below `w`, in widget-tree order.
  std::vector<std::pair<std::string, std::string>> labels(const std::string& w) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& child : children(w)) {
      if (tk_.call({"winfo", "manager", child}).empty()) continue;
      if (tk_.call({"winfo", "class", child}) == "Label") out.emplace_back(child, text(child));
      for (auto& inner : labels(child)) out.push_back(std::move(inner));
    }
    return out;
  }
  std::vector<std::string> texts(const std::string& w) {
    std::vector<std::string> out;
    for (const auto& entry : labels(w)) out.push_back(entry.second);
    return out;
  }
  std::string label_with(const std::string& w, const std::string& wanted) {
    for (const auto& [path, t] : labels(w))
      if (t == wanted) return path;
    return "";
  }

  // A left click, as the binding would run it.
  void click(const std::string& w) { tk_.call(TkCalls::split_list(tk_.call({"bind", w, "<Button-1>"}))); }

 private:
  TkCalls& tk_;
};

inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Handles window events until `done` holds or the limit passes (for work of other threads).
inline bool pump_until(TkCalls& tk, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    tk.process_pending_events();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace bridge::testing
