#pragma once
// Small widget helpers shared by the parts of the window.
#include <string>

#include "server/platform/platform.hpp"

namespace bridge {

class TkCalls;

// The window's font family on `platform`, where `tk_default_family` is the family of
// Tk's TkDefaultFont as Tk reports it.
std::string ui_font_family(Platform platform, const std::string& tk_default_family);

// A named font in the window's font family, made once: `size` in points (negative: in
// pixels), `style` any of "bold", "italic" and "underline".
std::string ui_font(TkCalls& tk, int size, const std::string& style = "");

// A new label at `path`, not yet placed; returns its path.
std::string make_label(TkCalls& tk, const std::string& path, const std::string& text, const std::string& font,
                       const std::string& fg, const std::string& bg);

// What a label adds around its text's width (its border and padding).
int label_frame_width(TkCalls& tk);

// The small canvas of a state dot (8 px at 96 dpi) at `path`, not yet placed.
std::string make_dot_canvas(TkCalls& tk, const std::string& path, const std::string& bg);
// An 8 px state dot on its canvas, redrawn in `colour`.
void draw_dot(TkCalls& tk, const std::string& canvas, const std::string& colour);

}  // namespace bridge
