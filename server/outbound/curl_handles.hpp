#pragma once
// libcurl's handles, each with one owner that frees it, and the few calls that set
// them up and fail with a sentence instead of a code.
#include <memory>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

namespace bridge {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;
using MimeHandle = std::unique_ptr<curl_mime, MimeFree>;

// libcurl's name of an option ("URL" for CURLOPT_URL).
const char* option_name(CURLoption option);

// Sets an option whose refusal would change what is sent or trusted.
template <class Value>
void set_option(CURL* easy, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
    throw std::runtime_error(std::string("libcurl refused CURLOPT_") + option_name(option) + ": " +
                             curl_easy_strerror(code));
}

template <class Value>
void set_multi_option(CURLM* multi, CURLMoption option, const char* name, Value value) {
  if (const CURLMcode code = curl_multi_setopt(multi, option, value); code != CURLM_OK)
    throw std::runtime_error(std::string("libcurl refused ") + name + ": " + curl_multi_strerror(code));
}

EasyHandle new_easy_handle();
MultiHandle new_multi_handle();

void append_header(HeaderList& list, const std::string& line);

}  // namespace bridge
