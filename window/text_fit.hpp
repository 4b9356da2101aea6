#pragma once
// Texts that must never be cut by the window's edge: a label either shows its whole
// text or a shortened one that ends in "…", measured with the label's font against
// the room its parent leaves it; wrapped texts follow their parent's inner width.
// Both follow every change of the parent's size.
#include <functional>
#include <string>

namespace bridge {

class TkCalls;

// The longest start of `text` that, followed by "…", measures at most `pixels` in
// `font`; `text` itself when it fits whole. Measures through `measure`.
std::string shorten_to_width(const std::string& text, int pixels,
                             const std::function<int(const std::string&)>& measure);

class TextFit {
 public:
  explicit TextFit(TkCalls& tk);

  // Shows `text` in `label`, shortened to the room the label has beside its packed
  // siblings, from now on and whenever the parent's size changes.
  void set(const std::string& label, const std::string& text);
  // Keeps the wrap length of `label` at its parent's inner width.
  void wrap_to_parent(const std::string& label);

 private:
  void fit(const std::string& label);
  void wrap(const std::string& label);
  int room_in_parent(const std::string& label);

  TkCalls& tk_;
  std::string fit_command_;
  std::string wrap_command_;
};

}  // namespace bridge
