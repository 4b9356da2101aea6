#include "server/http/request_target.hpp"

#include "server/text.hpp"

namespace bridge {
namespace {

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t start = 0;;) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    if (end == query.size()) break;
    start = end + 1;
  }
  return pairs;
}

// "http://host/path" -> ("host", "/path"); nothing when `target` is not absolute-form.
std::optional<std::pair<std::string_view, std::string_view>> split_absolute_form(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(target.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = target.substr(scheme_end + 3);
  const auto path_start = std::min(rest.find_first_of("/?"), rest.size());
  return std::pair{rest.substr(0, path_start), rest.substr(path_start)};
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

RequestTarget parse_request_target(std::string_view target) {
  RequestTarget parsed;
  if (auto absolute = split_absolute_form(target)) {
    parsed.authority = std::string(absolute->first);
    target = absolute->second;
  }
  const auto question = target.find('?');
  parsed.path = percent_decode(target.substr(0, question), false);
  if (parsed.path.empty()) parsed.path.push_back('/');
  if (question != std::string_view::npos) parsed.query = parse_query(target.substr(question + 1));
  return parsed;
}

}  // namespace bridge
