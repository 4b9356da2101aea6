#pragma once
// The HTML page that ends the authorization in the user's browser and tells the web
// app's window the outcome.
#include <string>
#include <string_view>

namespace bridge {

// "&", "<", ">", the double quote and the apostrophe as character references.
std::string html_escape(std::string_view text);

// `status` "success" gives the success page greeting `message`; anything else the error
// page showing `message`.
std::string result_page(std::string_view status, std::string_view message);

}  // namespace bridge
