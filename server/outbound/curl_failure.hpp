#pragma once
// What a transfer that libcurl ended with an error counts as.
#include <curl/curl.h>

#include "server/outbound/transport_error.hpp"

namespace bridge {

// `detail` is the transfer's error buffer; libcurl's text for the code when it is empty.
TransportError transport_error_of(CURLcode code, const char* detail);

}  // namespace bridge
