#pragma once
// Texts that must never be cut by the window's edge: a label either shows its whole
// text or a shortened one that ends in "…", measured with the label's font against
// the room its parent leaves it; wrapped texts follow their parent's inner width.
// Both follow every change of the parent's size. Hovering a shortened text shows it
// whole in a tooltip.
#include <functional>
#include <string>

#include "window/gui_seams.hpp"

namespace bridge {

class TkCalls;

// The longest start of `text` that, followed by "…", measures at most `pixels` in
// `font`; `text` itself when it fits whole. Measures through `measure`.
std::string shorten_to_width(const std::string& text, int pixels,
                             const std::function<int(const std::string&)>& measure);

// A point, or a width (x) and height (y), in screen pixels.
struct TipPlace {
  int x, y;
};
// Where a tooltip of `tip_size` goes for the pointer at `pointer`: below and right of it
// by `offset`, but moved left, and above the pointer, where it would cross the screen's
// right or bottom edge; never off the left or top edge.
TipPlace place_tip(TipPlace pointer, TipPlace tip_size, TipPlace screen_size, TipPlace offset);

class TextFit {
 public:
  TextFit(TkCalls& tk, TimerSource after);

  // Shows `text` in `label`, shortened to the room the label has beside its packed
  // siblings, from now on and whenever the parent's size changes. `whole`, when
  // given, is the text before any shortening of the caller's own.
  void set(const std::string& label, const std::string& text, const std::string& whole = "");
  // Keeps the wrap length of `label` at its parent's inner width.
  void wrap_to_parent(const std::string& label);
  // Hovering `label` shows `whole` in a tooltip when the label shows less of it.
  void tooltip(const std::string& label, const std::string& whole);

 private:
  void fit(const std::string& label);
  void wrap(const std::string& label);
  int room_in_parent(const std::string& label);
  void on_enter(const std::string& label);
  void hide_tip();
  void show_tip(const std::string& label);

  TkCalls& tk_;
  TimerSource after_;
  std::string fit_command_;
  std::string wrap_command_;
  std::string enter_command_;
  std::string leave_command_;
  long hover_ = 0;  // counts pointer moves in and out; a pending tooltip shows only if unchanged
};

}  // namespace bridge
