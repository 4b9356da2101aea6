#pragma once
// The request target of an HTTP request split into its decoded path and query.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bridge {

struct RequestTarget {
  std::string path;                                        // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
  std::optional<std::string> authority;                    // host[:port] of an absolute-form target
};

// Origin form ("/path?query") and absolute form ("http://host/path?query"). A broken
// percent-escape stays as it is written and affects nothing else.
RequestTarget parse_request_target(std::string_view target);

// Percent-decoding; with `plus_as_space` a "+" is a space too (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace bridge
