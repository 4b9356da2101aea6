#include "window/widgets.hpp"

#include "window/theme.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

std::string ui_font(int size, const std::string& style) {
  std::vector<std::string> words{theme::FONT_UI, std::to_string(size)};
  if (!style.empty()) words.push_back(style);
  return TkCalls::list(words);
}

std::string make_label(TkCalls& tk, const std::string& parent, const std::string& text, const std::string& font,
                       const std::string& fg, const std::string& bg) {
  const std::string path = tk.child_of(parent);
  tk.call({"label", path, "-text", text, "-font", font, "-fg", fg, "-bg", bg});
  return path;
}

int label_frame_width(TkCalls& tk) {
  const std::string probe = tk.child_of(".");
  tk.call({"label", probe, "-text", "", "-font", ui_font(9)});
  const int width = std::stoi(tk.call({"winfo", "reqwidth", probe}));
  tk.call({"destroy", probe});
  return width;
}

void draw_dot(TkCalls& tk, const std::string& canvas, const std::string& colour) {
  tk.try_call({canvas, "delete", "all"});
  if (theme::ON_WINDOWS || theme::ON_MAC) {
    tk.try_call({canvas, "create", "oval", "1", "1", "7", "7", "-fill", colour, "-outline", ""});
  } else {
    // X11 draws canvas ovals without anti-aliasing; a font's circle is drawn smooth.
    tk.try_call({canvas, "create", "text", "4", "4", "-text", "\u25CF", "-fill", colour, "-anchor", "center", "-font",
                 TkCalls::list({theme::FONT_UI, "-9"})});
  }
}

void destroy_children(TkCalls& tk, const std::string& parent) {
  for (const auto& path : TkCalls::split_list(tk.try_call({"winfo", "children", parent})))
    tk.try_call({"destroy", path});
}

}  // namespace bridge
