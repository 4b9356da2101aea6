#include "server/outbound/curl_handles.hpp"

namespace bridge {

const char* option_name(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return known ? known->name : "an option";
}

EasyHandle new_easy_handle() {
  EasyHandle easy(curl_easy_init());
  if (!easy) throw std::runtime_error("libcurl could not create a transfer");
  return easy;
}

MultiHandle new_multi_handle() {
  MultiHandle multi(curl_multi_init());
  if (!multi) throw std::runtime_error("libcurl could not create its transfer set");
  return multi;
}

void append_header(HeaderList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::runtime_error("libcurl could not add a request header");
  (void)list.release();  // the longer list starts with the same node
  list.reset(longer);
}

}  // namespace bridge
