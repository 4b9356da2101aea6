/*
 * Builds the closing page as one string. result_page picks the outcome, prepares the message for
 * each place it appears in, and hands the finished pieces to page, which sets them into a shared
 * skeleton. Both variants also carry a script that reports the outcome to the window that opened
 * this one.
 */
#include "server/account/result_page.hpp"

#include "server/text.hpp"

namespace bridge {

// Works byte by byte after the repair, which is enough because every byte of a multi-byte UTF-8
// character is above the ASCII range and falls to the default case. For example, a<b becomes
// a&lt;b.
std::string html_escape(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD so the document stays valid UTF-8.
  const std::string valid = code_points_to_utf8(utf8_to_code_points(text));
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Inserts every argument as it stands, so callers must escape text before passing it. The
// container and h1 styles are appended inside rules already begun, while p_style is the whole
// content of its rule.
std::string page(std::string_view title, std::string_view extra_styles_container, std::string_view h1_style,
                 std::string_view p_style, std::string_view body, std::string_view script) {
  std::string html;
  html += "<!DOCTYPE html>\n<html>\n<head>\n<title>";
  html += title;
  html += "</title>\n<style>\n";
  html +=
      "body { font-family: -apple-system, sans-serif; display: flex; justify-content: center; "
      "align-items: center; min-height: 100vh; margin: 0; background: #1a1a2e; color: #fff; }\n";
  html +=
      ".container { text-align: center; padding: 40px; background: #16213e; border-radius: 16px; "
      "box-shadow: 0 8px 32px rgba(0,0,0,0.3);";
  html += extra_styles_container;
  html += " }\n.icon { font-size: 64px; margin-bottom: 16px; }\n";
  html += "h1 { margin: 0 0 8px; font-size: 24px;";
  html += h1_style;
  html += " }\np { ";
  html += p_style;
  html += " }\n</style>\n</head>\n<body>\n<div class=\"container\">\n";
  html += body;
  html += "</div>\n<script>\n";
  html += script;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace

std::string result_page(std::string_view status, std::string_view message) {
  if (status == "success") {
    std::string body = "<div class=\"icon\">&#10003;</div>\n<h1>Connected to Roblox!</h1>\n<p>Welcome, ";
    body += html_escape(message);
    body +=
        "</p>\n<p>You can close this window and return to Ondrix.</p>\n"
        "<p style=\"color: #666; font-size: 12px; margin-top: 24px;\">This window will close automatically.</p>\n";
    // The script posts its message at once and closes the window two seconds later; window.opener
    // is null when no other window opened this one.
    return page("Ondrix Roblox Bridge - Connected", "", "", "color: #a0a0b0; margin: 8px 0;", body,
                "if (window.opener) {\n  window.opener.postMessage({ type: \"ROBLOX_OAUTH_SUCCESS\" }, \"*\");\n}\n"
                "setTimeout(function () { window.close(); }, 2000);\n");
  }
  std::string body = "<div class=\"icon\">&#10007;</div>\n<h1>Connection Failed</h1>\n<p>";
  body += html_escape(message);
  body += "</p>\n";
  std::string script = "if (window.opener) {\n  window.opener.postMessage({ type: \"ROBLOX_OAUTH_ERROR\", error: ";
  // Script content does not decode character references, so the message goes in as a JSON string
  // literal here and not through html_escape.
  script += ascii_json_string_literal(message);
  script += " }, \"*\");\n}\n";
  return page("Ondrix Roblox Bridge - Error", " max-width: 500px;", " color: #ff6b6b;",
              "color: #a0a0b0; margin: 0; word-break: break-all;", body, script);
}

}  // namespace bridge
