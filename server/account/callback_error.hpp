#pragma once
// A sign-in that Roblox sends back with an error instead of a code (the user cancelled
// at the consent page, or Roblox refused the request).
#include <string>
#include <string_view>

namespace bridge {

struct CallbackError {
  std::string page_message;  // shown on the error page and posted to the web app
  std::string log_line;      // one "[OAuth] …" line
};

// "Sign-in was cancelled" for access_denied; otherwise Roblox's own description, or a
// sentence for the error code when Roblox sent none.
CallbackError callback_error(std::string_view error, std::string_view description);

}  // namespace bridge
