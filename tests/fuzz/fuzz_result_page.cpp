// The result page's escaping: no message may add markup or leave the script element.
#include <cstdint>
#include <string>

#include "server/account/result_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"error", "success"}) {
    const std::string page = bridge::result_page(kind, message);
    // One script element and one container, whatever the message holds.
    if (page.find("<script>") != page.rfind("<script>")) __builtin_trap();
    if (page.find("</script>") != page.rfind("</script>")) __builtin_trap();
    if (page.find("<div class=\"container\">") != page.rfind("<div class=\"container\">")) __builtin_trap();
    const auto open = page.find("<script>");
    const std::string script = page.substr(open + 8, page.find("</script>") - open - 8);
    for (unsigned char c : script)
      if (c > 0x7E || c == '<' || c == '>' || c == '&') __builtin_trap();
  }
  return 0;
}
