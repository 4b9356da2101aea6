#include "window/keyboard_focus.hpp"

#include <algorithm>

#include "window/theme.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

int focus_ring_width(const TkCalls& tk) { return tk.px(2); }

void bind_action(TkCalls& tk, const std::string& widget, const std::string& script, const std::string& background) {
  tk.call({widget, "configure", "-takefocus", "1", "-highlightthickness", std::to_string(focus_ring_width(tk)),
           "-highlightcolor", theme::C_LIME, "-highlightbackground", background});
  for (const char* event : {"<Button-1>", "<Return>", "<KP_Enter>", "<space>"})
    tk.call({"bind", widget, event, script});
}

std::vector<std::string> actions_in(TkCalls& tk, const std::string& parent) {
  std::vector<std::string> found;
  for (const auto& child : TkCalls::split_list(tk.try_call({"winfo", "children", parent}))) {
    if (tk.try_call({"winfo", "manager", child}).empty()) continue;  // not placed: not on screen
    if (tk.try_call({child, "cget", "-takefocus"}) == "1") found.push_back(child);
    for (auto& inner : actions_in(tk, child)) found.push_back(std::move(inner));
  }
  return found;
}

std::optional<std::size_t> next_focus(const std::vector<std::string>& order, const std::string& current, bool forward) {
  if (order.empty()) return std::nullopt;
  const auto it = std::find(order.begin(), order.end(), current);
  if (it == order.end()) return forward ? 0 : order.size() - 1;
  const auto at = static_cast<std::size_t>(it - order.begin());
  return forward ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
}

KeyboardFocus::KeyboardFocus(TkCalls& tk, const std::string& toplevel, Order order,
                             std::function<void(const std::string&)> reveal, std::function<void()> escape)
    : tk_(tk), order_(std::move(order)), reveal_(std::move(reveal)) {
  // On the toplevel's tag, ahead of Tk's own traversal on "all", which the break skips:
  // Tk goes by the widgets' stacking order, not by where they stand.
  const std::string forward = tk_.command([this] { move(true); });
  const std::string backward = tk_.command([this] { move(false); });
  tk_.call({"bind", toplevel, "<Tab>", forward + "; break"});
  tk_.call({"bind", toplevel, "<Shift-Tab>", backward + "; break"});
  if (tk_.call({"tk", "windowingsystem"}) == "x11")
    tk_.call({"bind", toplevel, "<ISO_Left_Tab>", backward + "; break"});  // Shift-Tab on X11
  tk_.call({"bind", toplevel, "<Escape>", tk_.command(std::move(escape))});
}

void KeyboardFocus::move(bool forward) {
  const auto order = order_();
  const auto next = next_focus(order, tk_.try_call({"focus"}), forward);
  if (!next) return;
  const std::string& target = order[*next];
  if (reveal_) reveal_(target);
  tk_.try_call({"focus", target});
}

}  // namespace bridge
