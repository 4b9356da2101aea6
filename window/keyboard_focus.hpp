#pragma once
// The main window from the keyboard: Tab and Shift-Tab move through its actions in
// reading order, Return and Space run the focused one, Escape collapses the history.
// The focused action shows a ring in the theme's accent colour.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

class TkCalls;

// The ring's width: 2 px at 96 dpi.
int focus_ring_width(const TkCalls& tk);

// Makes `widget` an action that a left click, Return, the keypad's Enter and Space run
// through `script`; it takes part in Tab traversal and shows the focus ring, which is
// drawn in `background` while the widget has no focus.
void bind_action(TkCalls& tk, const std::string& widget, const std::string& script, const std::string& background);

// The actions below `parent` that are placed on screen, depth first in the widgets'
// order (which is the reading order of a row or a card).
std::vector<std::string> actions_in(TkCalls& tk, const std::string& parent);

// Where Tab (forward) or Shift-Tab goes from `current` in `order`, wrapping round:
// from no action of the order, to the first (or the last). None for an empty order.
std::optional<std::size_t> next_focus(const std::vector<std::string>& order, const std::string& current, bool forward);

class KeyboardFocus {
 public:
  using Order = std::function<std::vector<std::string>()>;
  // `reveal` scrolls an action into view before it takes the focus.
  KeyboardFocus(TkCalls& tk, const std::string& toplevel, Order order, std::function<void(const std::string&)> reveal,
                std::function<void()> escape);
  void move(bool forward);

 private:
  TkCalls& tk_;
  Order order_;
  std::function<void(const std::string&)> reveal_;
};

}  // namespace bridge
