#pragma once
// libcurl's callbacks of one transfer, with the Transfer as their data: how far it has
// come, and the answer's header lines and body bytes as they arrive. What they throw or
// refuse is kept in Transfer::failure, and the transfer ends.
#include <cstddef>
#include <exception>

#include <curl/curl.h>

#include "server/outbound/transfer.hpp"

namespace bridge {

int on_transfer_progress(void* transfer, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
// Returning anything but the size given makes libcurl end the transfer.
size_t on_answer_body(char* data, size_t size, size_t n, void* transfer);
size_t on_answer_header(char* data, size_t size, size_t n, void* transfer);

// The last progress report, once the answer is complete; what the request's callback
// threw, if it did.
std::exception_ptr report_final_progress(Transfer& t);

}  // namespace bridge
