#include <gtest/gtest.h>

#include <string>

#include "server/log_text.hpp"

namespace bridge {
namespace {

TEST(LogText, ControlFormatCharactersAndBackslashAreEscapedAndLongTextIsCut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t characters;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"plain text stays", "Chair \xc3\xa4 \xe6\xa4\x85\xe5\xad\x90", 300, "Chair \xc3\xa4 \xe6\xa4\x85\xe5\xad\x90"},
      {"a forged line", "x\n[OAuth] Disconnected\r", 300, "x\\n[OAuth] Disconnected\\r"},
      {"terminal escapes", "\x1b[2J\x1b]0;t\x07", 300, "\\e[2J\\e]0;t\\x07"},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7f", 6), 300, "a\\0b\\tc\\x7f"},
      {"C1 controls", "\xc2\x85\xc2\x9b", 300, "\\u0085\\u009b"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", 300, "\\u2028\\u2029"},
      {"bidi override and isolate",
       "\xe2\x80\xae"
       "abc\xe2\x81\xa6",
       300, "\\u202eabc\\u2066"},
      // A name holding the two characters \ and n must not read as an escaped line break.
      {"a backslash is doubled", "a\\nb\\", 300, "a\\\\nb\\\\"},
      {"an escape sent as text stays told apart", "\\xff\\u2028", 300, "\\\\xff\\\\u2028"},
      {"zero-width space, joiners and word joiner",
       "a\xe2\x80\x8b"
       "b\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0",
       300, "a\\u200bb\\u200c\\u200d\\u2060"},
      {"byte order mark and soft hyphen", "\xef\xbb\xbfx\xc2\xad", 300, "\\ufeffx\\u00ad"},
      {"left-to-right and Arabic letter marks", "\xe2\x80\x8e\xd8\x9c", 300, "\\u200e\\u061c"},
      {"tag characters, beyond the first plane", "\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", 300, "\\U000e0001\\U000e007f"},
      {"other format characters", "\xd8\x80\xef\xbf\xb9\xf0\x9d\x85\xb3", 300, "\\u0600\\ufff9\\U0001d173"},
      {"visible neighbours stay", "\xe2\x80\x8a\xe2\x80\x90\xe2\x81\xb0\xef\xbf\xbc\xf3\xa0\x84\x80", 300,
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x81\xb0\xef\xbf\xbc\xf3\xa0\x84\x80"},
      {"invalid UTF-8 bytes", "a\xff\xc3(\xed\xa0\x80", 300, "a\\xff\\xc3(\\xed\\xa0\\x80"},
      {"overlong encoding", "\xc0\xaf\xe0\x80\xaf", 300, "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"cut at the bound", "abcdef", 4, "abcd\xe2\x80\xa6"},
      {"exactly the bound", "abcd", 4, "abcd"},
      {"cut counts characters, not bytes", "\xc3\xa4\xc3\xa4\xc3\xa4", 2, "\xc3\xa4\xc3\xa4\xe2\x80\xa6"},
      {"an escape counts as one character", "\n\n\n", 2, "\\n\\n\xe2\x80\xa6"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.text, c.characters), c.expected) << c.name;
}

TEST(LogText, AWholeLineIsEscapedWithoutABound) {
  const std::string long_name(5000, 'a');
  EXPECT_EQ(log_line_escaped("[Upload] Starting: " + long_name), "[Upload] Starting: " + long_name);
  EXPECT_EQ(log_line_escaped("[Upload] Starting: a\nb"), "[Upload] Starting: a\\nb");
  // The escapes that log_text wrote into the line stay as they are.
  const std::string line = "[Upload] Starting: " + log_text("a\\n\n\xe2\x80\x8b");
  EXPECT_EQ(line, "[Upload] Starting: a\\\\n\\n\\u200b");
  EXPECT_EQ(log_line_escaped(line), line);
  EXPECT_EQ(log_line_escaped("x\xef\xbb\xbfy"), "x\\ufeffy");
}

}  // namespace
}  // namespace bridge
