#include "server/model/model_uri.hpp"

#include <vector>

#include "server/model/gltf_document.hpp"
#include "server/text.hpp"

namespace bridge {

namespace {

std::optional<std::string> base64_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=' || c == '\r' || c == '\n' || c == ' ')
      continue;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

bool has_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<DataUri> read_data_uri(std::string_view uri) {
  if (uri.size() < 5 || !iequals(uri.substr(0, 5), "data:")) return std::nullopt;
  const auto comma = uri.find(',');
  if (comma == std::string_view::npos) throw ModelDamaged("a data: URI has no comma");
  std::string_view header = uri.substr(5, comma - 5);
  const std::string_view payload = uri.substr(comma + 1);
  bool base64 = false;
  if (header.size() >= 7 && iequals(header.substr(header.size() - 7), ";base64")) {
    base64 = true;
    header.remove_suffix(7);
  }
  DataUri data;
  data.media_type = std::string(header.substr(0, header.find(';')));
  auto bytes = base64 ? base64_decoded(payload) : percent_decoded(payload);
  if (!bytes) throw ModelDamaged("a data: URI does not decode");
  data.bytes = std::move(*bytes);
  return data;
}

std::optional<std::string> resolve_model_path(std::string_view folder, std::string_view uri, bool percent_encoded) {
  if (uri.empty() || has_scheme(uri) || uri.front() == '/' || uri.front() == '\\') return std::nullopt;
  std::string text(uri);
  if (percent_encoded) {
    auto decoded = percent_decoded(text);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  }
  for (char& c : text)
    if (c == '\\') c = '/';
  std::vector<std::string> segments;
  std::string whole = std::string(folder) + text;
  std::size_t start = 0;
  while (start <= whole.size()) {
    const std::size_t end = std::min(whole.find('/', start), whole.size());
    const std::string segment = whole.substr(start, end - start);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  if (segments.empty()) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < segments.size(); ++i) path += (i ? "/" : "") + segments[i];
  return path;
}

std::string folder_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace bridge
