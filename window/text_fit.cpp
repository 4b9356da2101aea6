#include "window/text_fit.hpp"

#include <algorithm>
#include <cstdlib>

#include "server/text.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"

namespace bridge {
namespace {

constexpr const char* ELLIPSIS = "\u2026";
constexpr const char* FULL_TEXTS = "::bridge_full_text";  // label path -> its whole text
constexpr const char* TIP_TEXTS = "::bridge_tip_text";    // label path -> the text before the caller shortened it
constexpr const char* TIP_WINDOW = ".tooltip";
constexpr int TIP_DELAY_MS = 500;

std::string entry_of(const char* array, const std::string& label) { return std::string(array) + "(" + label + ")"; }

int to_int(const std::string& text) { return std::atoi(text.c_str()); }

// Left plus right of a padding option given as one or two numbers.
int both_sides(const std::string& padding) {
  const auto parts = TkCalls::split_list(padding);
  if (parts.empty()) return 0;
  return parts.size() == 1 ? 2 * to_int(parts[0]) : to_int(parts[0]) + to_int(parts[1]);
}

// A bind script that runs after the bindings already there.
std::string added_binding(const std::vector<std::string>& command) {
  std::string script = "+";
  script += TkCalls::list(command);
  return script;
}

}  // namespace

std::string shorten_to_width(const std::string& text, int pixels,
                             const std::function<int(const std::string&)>& measure) {
  if (measure(text) <= pixels) return text;
  std::size_t low = 0, high = character_count(text);  // the answer keeps `low` characters
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (measure(first_characters(text, middle) + ELLIPSIS) <= pixels) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return first_characters(text, low) + ELLIPSIS;
}

TextFit::TextFit(TkCalls& tk, TimerSource after) : tk_(tk), after_(std::move(after)) {
  fit_command_ = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) fit(args[0]);
  });
  wrap_command_ = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) wrap(args[0]);
  });
  enter_command_ = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) on_enter(args[0]);
  });
  leave_command_ = tk_.command([this] { hide_tip(); });
}

void TextFit::set(const std::string& label, const std::string& text, const std::string& whole) {
  const std::string entry = entry_of(FULL_TEXTS, label);
  if (tk_.call({"info", "exists", entry}) == "0") {
    const std::string parent = tk_.call({"winfo", "parent", label});
    tk_.call({"bind", parent, "<Configure>", added_binding({fit_command_, label})});
    tk_.call({"bind", label, "<Destroy>", TkCalls::list({"unset", "-nocomplain", entry, entry_of(TIP_TEXTS, label)})});
    tk_.call({"bind", label, "<Enter>", TkCalls::list({enter_command_, label})});
    tk_.call({"bind", label, "<Leave>", leave_command_});
  }
  tk_.call({"set", entry, text});
  if (whole.empty()) {
    tk_.call({"unset", "-nocomplain", entry_of(TIP_TEXTS, label)});
  } else {
    tk_.call({"set", entry_of(TIP_TEXTS, label), whole});
  }
  tk_.call({label, "configure", "-text", text});
  fit(label);
}

void TextFit::tooltip(const std::string& label, const std::string& whole) {
  tk_.call({"set", entry_of(TIP_TEXTS, label), whole});
  tk_.call({"bind", label, "<Destroy>", TkCalls::list({"unset", "-nocomplain", entry_of(TIP_TEXTS, label)})});
  tk_.call({"bind", label, "<Enter>", TkCalls::list({enter_command_, label})});
  tk_.call({"bind", label, "<Leave>", leave_command_});
}

void TextFit::on_enter(const std::string& label) {
  hide_tip();
  const long hover = hover_;
  after_(TIP_DELAY_MS, [this, hover, label] {
    if (hover == hover_) show_tip(label);
  });
}

TipPlace place_tip(TipPlace pointer, TipPlace tip_size, TipPlace screen_size, TipPlace offset) {
  int left = pointer.x + offset.x;
  if (left + tip_size.x > screen_size.x) left = screen_size.x - tip_size.x;
  int top = pointer.y + offset.y;
  if (top + tip_size.y > screen_size.y) top = pointer.y - offset.y - tip_size.y;  // above the pointer
  return {std::max(left, 0), std::max(top, 0)};
}

void TextFit::hide_tip() {
  ++hover_;
  if (tk_.call({"winfo", "exists", TIP_WINDOW}) == "1") tk_.call({"wm", "withdraw", TIP_WINDOW});
}

void TextFit::show_tip(const std::string& label) {
  if (tk_.call({"winfo", "exists", label}) != "1") return;
  std::string whole;
  for (const char* array : {TIP_TEXTS, FULL_TEXTS}) {
    const std::string entry = entry_of(array, label);
    if (tk_.call({"info", "exists", entry}) == "1") {
      whole = tk_.call({"set", entry});
      break;
    }
  }
  if (whole.empty() || whole == tk_.call({label, "cget", "-text"})) return;  // shown whole
  const std::string text = TkCalls::named_child(TIP_WINDOW, "text");
  if (tk_.call({"winfo", "exists", TIP_WINDOW}) != "1") {
    tk_.call({"toplevel", TIP_WINDOW, "-bg", theme::C_BORDER, "-bd", "0"});
    tk_.call({"wm", "overrideredirect", TIP_WINDOW, "1"});
    tk_.call({"label", text, "-bg", theme::C_BORDER, "-fg", theme::C_TEXT, "-justify", "left", "-padx", tk_.px_text(6),
              "-pady", tk_.px_text(3), "-wraplength", tk_.px_text(360)});
    tk_.call({"pack", text});
  }
  tk_.call({text, "configure", "-text", whole, "-font", tk_.call({label, "cget", "-font"})});
  const auto pointer = TkCalls::split_list(tk_.call({"winfo", "pointerxy", label}));
  const int x = pointer.size() == 2 ? to_int(pointer[0]) : to_int(tk_.call({"winfo", "rootx", label}));
  const int y = pointer.size() == 2 ? to_int(pointer[1]) : to_int(tk_.call({"winfo", "rooty", label}));
  tk_.call({"update", "idletasks"});  // the tip's size for its new text
  const TipPlace place = place_tip(
      {x, y},
      {to_int(tk_.call({"winfo", "reqwidth", TIP_WINDOW})), to_int(tk_.call({"winfo", "reqheight", TIP_WINDOW}))},
      {to_int(tk_.call({"winfo", "screenwidth", label})), to_int(tk_.call({"winfo", "screenheight", label}))},
      {tk_.px(12), tk_.px(16)});
  std::string geometry = "+";
  geometry += std::to_string(place.x);
  geometry += '+';
  geometry += std::to_string(place.y);
  tk_.call({"wm", "geometry", TIP_WINDOW, geometry});
  tk_.call({"wm", "deiconify", TIP_WINDOW});
  tk_.call({"raise", TIP_WINDOW});
}

void TextFit::wrap_to_parent(const std::string& label) {
  tk_.call({"bind", tk_.call({"winfo", "parent", label}), "<Configure>", added_binding({wrap_command_, label})});
  wrap(label);
}

int TextFit::room_in_parent(const std::string& label) {
  const std::string parent = tk_.call({"winfo", "parent", label});
  const int width = to_int(tk_.call({"winfo", "width", parent}));
  if (width <= 1) return -1;  // not laid out yet: its <Configure> comes later
  // The parent's border and focus ring take their room inside its width too.
  const int border =
      to_int(tk_.call({parent, "cget", "-borderwidth"})) + to_int(tk_.call({parent, "cget", "-highlightthickness"}));
  int room = width - 2 * border - both_sides(tk_.call({parent, "cget", "-padx"}));
  for (const auto& sibling : TkCalls::split_list(tk_.call({"pack", "slaves", parent}))) {
    const auto info = TkCalls::split_list(tk_.call({"pack", "info", sibling}));
    std::string side = "top", padx = "0";
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == "-side") side = info[i + 1];
      if (info[i] == "-padx") padx = info[i + 1];
    }
    if (sibling == label) {
      room -= both_sides(padx);
    } else if (side == "left" || side == "right") {
      room -= to_int(tk_.call({"winfo", "reqwidth", sibling})) + both_sides(padx);
    }
  }
  return room;
}

void TextFit::fit(const std::string& label) {
  if (tk_.call({"winfo", "exists", label}) != "1") return;
  const std::string entry = std::string(FULL_TEXTS) + "(" + label + ")";
  if (tk_.call({"info", "exists", entry}) == "0") return;
  const std::string text = tk_.call({"set", entry});
  const int room = room_in_parent(label);
  if (room < 0) return;
  const std::string font = tk_.call({label, "cget", "-font"});
  auto measure = [&](const std::string& piece) { return to_int(tk_.call({"font", "measure", font, piece})); };
  const std::string shown = tk_.call({label, "cget", "-text"});
  // What the label adds around its text: border and padding.
  const int frame = to_int(tk_.call({"winfo", "reqwidth", label})) - measure(shown);
  const std::string fitted = shorten_to_width(text, room - frame, measure);
  if (fitted != shown) tk_.call({label, "configure", "-text", fitted});
}

void TextFit::wrap(const std::string& label) {
  if (tk_.call({"winfo", "exists", label}) != "1") return;
  const std::string parent = tk_.call({"winfo", "parent", label});
  const int width = to_int(tk_.call({"winfo", "width", parent}));
  if (width <= 1) return;
  const int frame =
      2 * (to_int(tk_.call({label, "cget", "-padx"})) + to_int(tk_.call({label, "cget", "-borderwidth"})));
  const int wrap = width - both_sides(tk_.call({parent, "cget", "-padx"})) - frame;
  if (wrap > 0 && std::to_string(wrap) != tk_.call({label, "cget", "-wraplength"}))
    tk_.call({label, "configure", "-wraplength", std::to_string(wrap)});
}

}  // namespace bridge
