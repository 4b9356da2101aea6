#include <gtest/gtest.h>

#include "window/theme.hpp"
#include "window/tk_calls.hpp"
#include "window/widgets.hpp"

namespace bridge {
namespace {

TEST(UiFont, FamilyByPlatform) {
  struct Case {
    Platform platform;
    std::string tk_default_family, family;
  } cases[] = {
      {Platform::windows, "Segoe UI", "Segoe UI"},
      {Platform::windows, "TkDefaultFont", "Segoe UI"},
      {Platform::macos, ".AppleSystemUIFont", ".AppleSystemUIFont"},  // never "SF Pro", which Aqua does not resolve
      {Platform::macos, "Helvetica Neue", "Helvetica Neue"},          // an older system font
      {Platform::xdg, "DejaVu Sans", "TkDefaultFont"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_font_family(c.platform, c.tk_default_family), c.family) << c.tk_default_family;
}

// On Aqua a family Tk cannot resolve becomes another font without an error; the texts
// are fitted with the font Tk really uses, so it must be the system font.
TEST(UiFont, AquaUsesTheSystemFontItself) {
  if (!theme::ON_MAC) GTEST_SKIP() << "the family is fixed on the other desktops";
  TkCalls tk;
  for (const char* style : {"", "bold", "underline"}) {
    EXPECT_EQ(tk.call({"font", "actual", ui_font(tk, 10, style), "-family"}), tk.default_font_family()) << style;
  }
}

}  // namespace
}  // namespace bridge
