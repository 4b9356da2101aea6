#pragma once
// A request turned into libcurl's options on a fresh easy handle: where it goes (and
// through which proxy), what it sends and how, what it trusts, and the callbacks that
// receive the answer.
#include <curl/curl.h>

#include "server/outbound/curl_socket_bridge.hpp"
#include "server/outbound/http_client.hpp"
#include "server/outbound/transfer.hpp"

namespace bridge {

// Only http and https are spoken, also after a redirect, and peers are verified.
void set_security_options(CURL* easy);

// Makes t.easy and sets it up for t.request. Throws with a sentence when libcurl
// refuses an option that matters.
void set_up_transfer(Transfer& t, const HttpClientOptions& options, CurlSocketBridge& sockets);

}  // namespace bridge
