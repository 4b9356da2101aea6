#include "window/widgets.hpp"

#include "window/theme.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

std::string ui_font_family(Platform platform, const std::string& tk_default_family) {
  switch (platform) {
    case Platform::windows: return "Segoe UI";
    // Tk on Aqua resolves a family through AppKit's font manager: a name it does not
    // know (such as "SF Pro", which macOS does not install) silently becomes another
    // font. The family of Tk's own TkDefaultFont is the system font as Tk names it
    // (".AppleSystemUIFont" today), which it resolves the way it made that font.
    case Platform::macos: return tk_default_family;
    case Platform::xdg: break;
  }
  return "TkDefaultFont";  // fontconfig's match for it: the desktop's sans-serif font
}

std::string ui_font(TkCalls& tk, int size, const std::string& style) {
  std::vector<std::string> options{"-family", ui_font_family(this_platform, tk.default_font_family()), "-size",
                                   std::to_string(size)};
  for (const auto& word : TkCalls::split_list(style)) {
    if (word == "bold") options.insert(options.end(), {"-weight", "bold"});
    if (word == "italic") options.insert(options.end(), {"-slant", "italic"});
    if (word == "underline") options.insert(options.end(), {"-underline", "1"});
  }
  return tk.font(options);
}

std::string make_label(TkCalls& tk, const std::string& path, const std::string& text, const std::string& font,
                       const std::string& fg, const std::string& bg) {
  tk.call({"label", path, "-text", text, "-font", font, "-fg", fg, "-bg", bg});
  return path;
}

int label_frame_width(TkCalls& tk) {
  const std::string probe = ".width_probe";
  tk.call({"label", probe, "-text", "", "-font", ui_font(tk, 9)});
  const int width = std::stoi(tk.call({"winfo", "reqwidth", probe}));
  tk.call({"destroy", probe});
  return width;
}

std::string make_dot_canvas(TkCalls& tk, const std::string& path, const std::string& bg) {
  tk.call({"canvas", path, "-width", tk.px_text(8), "-height", tk.px_text(8), "-bg", bg, "-highlightthickness", "0"});
  return path;
}

void draw_dot(TkCalls& tk, const std::string& canvas, const std::string& colour) {
  tk.try_call({canvas, "delete", "all"});
  if (theme::ON_WINDOWS || theme::ON_MAC) {
    tk.try_call({canvas, "create", "oval", tk.px_text(1), tk.px_text(1), tk.px_text(7), tk.px_text(7), "-fill", colour,
                 "-outline", ""});
  } else {
    // X11 draws canvas ovals without anti-aliasing; a font's circle is drawn smooth.
    tk.try_call({canvas, "create", "text", tk.px_text(4), tk.px_text(4), "-text", "\u25CF", "-fill", colour, "-anchor",
                 "center", "-font", ui_font(tk, -tk.px(9))});
  }
}

}  // namespace bridge
