#pragma once
// A log line: where it goes, and how outside text gets into it. Outside text (web app
// fields, URLs, headers, Roblox answers, file names, library errors) goes into a log
// line only through these, so no page or peer can start a new line, rewrite the
// terminal or hide text behind a bidi override.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace bridge {

// Receives one whole line, without its line end.
using LogSink = std::function<void(std::string_view line)>;

// The longest piece of outside text one log line quotes, in characters.
constexpr std::size_t LOG_TEXT_CHARACTERS = 300;

// `text` with every control character written as an escape (\n, \r, \t, \0, \e, \xNN
// for other C0 and DEL, \uXXXX for C1, U+2028, U+2029 and the format characters, which
// hold the bidi controls, the zero-width characters and the BOM; \UXXXXXXXX for the
// format characters beyond the first plane, such as the tags; an invalid UTF-8 byte as
// \xNN) and a backslash as \\, so each escape stands for one character of the text;
// cut to `characters` code points of the original with "…" when longer.
std::string log_text(std::string_view text, std::size_t characters = LOG_TEXT_CHARACTERS);

// A whole log line with any control or format character left in it escaped the same
// way, and no length bound: the last guard before standard output and the log file. Its
// backslashes stay, since they begin the escapes that log_text wrote into the line.
std::string log_line_escaped(std::string_view line);

}  // namespace bridge
