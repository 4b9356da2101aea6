#include "server/outbound/transfer_callbacks.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/text.hpp"

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

// The most header bytes kept of one transfer's answers, redirects included.
constexpr std::size_t max_header_bytes = 256 * 1024;

// The length the current answer declares, 0 when none: libcurl may still report the
// length of a redirect it followed, or a Content-Length it ignores for a chunked answer.
curl_off_t declared_length(const Transfer& t) {
  if (t.ignore_length) return 0;
  curl_off_t length = 0;
  for (const auto& [name, value] : t.response.headers) {
    if (iequals(name, "transfer-encoding")) return 0;
    if (iequals(name, "content-length")) length = std::strtoll(value.c_str(), nullptr, 10);
  }
  return std::max<curl_off_t>(length, 0);
}

TransferCounts counts(curl_off_t dlnow, curl_off_t dltotal, curl_off_t ulnow, curl_off_t ultotal) {
  auto count = [](curl_off_t n) { return static_cast<std::uint64_t>(std::max<curl_off_t>(n, 0)); };
  return {count(dlnow), count(dltotal), count(ulnow), count(ultotal)};
}

// A bounded answer that did not declare its length gets room for the whole limit (up
// to 1 GiB at first) the first time it outgrows its buffer: pages are touched only
// as bytes arrive, and no growth step copies it into a buffer past the limit.
// (libstdc++'s reserve rounds up to double the old capacity, so the room is made in
// a fresh string.)
void grow_within(std::string& body, std::size_t more, std::uint64_t limit) {
  const std::uint64_t needed = body.size() + more;
  if (needed <= body.capacity()) return;
  constexpr std::uint64_t first_room = 1ULL << 30;
  const std::uint64_t room = std::min(limit, std::max({needed, first_room, std::uint64_t{body.capacity()} * 2}));
  std::string bigger;
  bigger.reserve(static_cast<std::size_t>(room));
  bigger.append(body);
  body.swap(bigger);
}

void take_header(Transfer& t, std::string_view raw) {
  std::string line(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t.response.headers.clear();  // a new answer after a redirect
    ++t.answers;
    t.watchdog.answer_begun(Clock::now());
    const auto space = line.find(' ');
    const long status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    // A followed redirect's body is skipped by libcurl, so its length does not count.
    t.ignore_length = t.request.follow_redirects && status >= 300 && status < 400;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  if (iequals(name, "content-length") && !t.ignore_length) {
    const unsigned long long length = std::strtoull(value.c_str(), nullptr, 10);
    if (t.request.max_body && length > *t.request.max_body) {
      t.failure = std::make_exception_ptr(BodyTooLarge(*t.request.max_body));
      return;
    }
    // Reserve once so a large download does not grow by doubling, and blocks receive
    // it into one piece.
    constexpr unsigned long long max_reserve = 1ULL << 30;
    if (t.response.blocks)
      t.response.blocks->reserve(static_cast<std::size_t>(std::min(length, max_reserve)));
    else if (length > 0 && length <= max_reserve)
      t.response.body.reserve(length);
  }
  t.response.headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

int on_transfer_progress(void* transfer, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(transfer);
  const auto now = Clock::now();
  t->watchdog.progress(now, dlnow, ulnow, ultotal);
  if (!t->request.on_progress || !t->progress_gate.pass(now, dlnow, ulnow)) return 0;
  try {
    t->request.on_progress(counts(dlnow, declared_length(*t), ulnow, ultotal));
  } catch (...) {
    t->failure = std::current_exception();
    return 1;
  }
  return 0;
}

size_t on_answer_body(char* data, size_t size, size_t n, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  try {
    const std::size_t held = t->response.blocks ? t->response.blocks->size() : t->response.body.size();
    if (t->request.max_body && held + size * n > *t->request.max_body) {
      t->failure = std::make_exception_ptr(BodyTooLarge(*t->request.max_body));
      return 0;
    }
    if (t->response.blocks) {
      t->response.blocks->append(std::string_view(data, size * n));
      if (t->request.on_body_bytes) t->request.on_body_bytes(*t->response.blocks, declared_length(*t));
      return size * n;
    }
    auto& body = t->response.body;
    if (t->request.max_body) grow_within(body, size * n, *t->request.max_body);
    body.append(data, size * n);
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
  return size * n;
}

size_t on_answer_header(char* data, size_t size, size_t n, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  t->header_bytes += size * n;
  if (t->header_bytes > max_header_bytes) {
    t->failure = std::make_exception_ptr(
        TransportError(TransportFailure::remote_protocol_error,
                       "Answer headers larger than " + std::to_string(max_header_bytes) + " bytes"));
    return 0;
  }
  try {
    take_header(*t, std::string_view(data, size * n));
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
  return t->failure ? 0 : size * n;
}

std::exception_ptr report_final_progress(Transfer& t) {
  if (!t.request.on_progress) return nullptr;
  curl_off_t received = 0, sent = 0, send_total = -1;
  const curl_off_t receive_total = declared_length(t);
  curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_UPLOAD_T, &send_total);
  try {
    t.request.on_progress(counts(received, receive_total, sent, send_total));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace bridge
