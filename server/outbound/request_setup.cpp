/*
 * Fills a fresh easy handle from a Transfer. The general options and callbacks come first, then
 * the header list, and last the body, whose form also settles the HTTP method. libcurl is given
 * plain pointers into the Transfer (its readers, header list, MIME body and error buffer), so the
 * Transfer must stay at one address and outlive the handle's use of them.
 */
#include "server/outbound/request_setup.hpp"

#include <stdexcept>

#include "server/outbound/transfer_callbacks.hpp"

namespace bridge {

namespace {

// The returned pointer stays good when t.readers grows, since only the unique_ptrs move. The
// pieces are views: `owner` keeps their bytes alive, or is null when the Transfer itself holds
// them. The size is summed before the pieces are moved away.
BodyReader* add_reader(Transfer& t, std::shared_ptr<const void> owner, std::vector<std::string_view> pieces) {
  auto reader = std::make_unique<BodyReader>();
  reader->owner = std::move(owner);
  for (const auto piece : pieces) reader->size += piece.size();
  reader->pieces = std::move(pieces);
  reader->answers = &t.answers;
  t.readers.push_back(std::move(reader));
  return t.readers.back().get();
}

void set_mime_body(Transfer& t) {
  t.mime.reset(curl_mime_init(t.easy.get()));
  if (!t.mime) throw std::runtime_error("libcurl could not create a multipart body");
  for (const auto& p : t.request.multipart) {
    curl_mimepart* part = curl_mime_addpart(t.mime.get());
    if (!part) throw std::runtime_error("libcurl could not add a multipart part");
    BodyReader* reader = add_reader(t, p.data.owner(), p.pieces());
    // The chain stops at the first refusal. The null argument is libcurl's free callback:
    // t.readers owns the reader, so libcurl must not release it.
    const bool described = curl_mime_name(part, p.name.c_str()) == CURLE_OK &&
                           (!p.filename || curl_mime_filename(part, p.filename->c_str()) == CURLE_OK) &&
                           curl_mime_type(part, p.content_type.c_str()) == CURLE_OK &&
                           curl_mime_data_cb(part, static_cast<curl_off_t>(reader->size), &BodyReader::read,
                                             &BodyReader::seek, nullptr, reader) == CURLE_OK;
    if (!described) throw std::runtime_error("libcurl could not describe the multipart part " + p.name);
  }
  set_option(t.easy.get(), CURLOPT_MIMEPOST, t.mime.get());
}

// Multipart parts win over a plain body. A POST with an empty body still takes the second branch,
// so it is sent as a POST with a declared length of 0.
void set_body(Transfer& t) {
  CURL* easy = t.easy.get();
  const HttpRequest& r = t.request;
  if (!r.multipart.empty()) {
    set_mime_body(t);
  } else if (r.method == "POST" || !r.body.empty()) {
    BodyReader* reader = add_reader(t, nullptr, {r.body});
    set_option(easy, CURLOPT_POST, 1L);
    set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set_option(easy, CURLOPT_READFUNCTION, &BodyReader::read);
    set_option(easy, CURLOPT_READDATA, reader);
    // libcurl rewinds the body through this when it has to send it again, as after some redirects.
    set_option(easy, CURLOPT_SEEKFUNCTION, &BodyReader::seek);
    set_option(easy, CURLOPT_SEEKDATA, reader);
  } else {
    set_option(easy, CURLOPT_HTTPGET, 1L);
  }
  // CURLOPT_CUSTOMREQUEST changes only the method word, while the options above decide how the
  // body travels: a PUT with a body is set up as a POST and renamed, a DELETE without one as a GET
  // and renamed.
  if (r.method != "GET" && r.method != "POST") set_option(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  // A pooled connection may have died unseen; libcurl would then resend on its own.
  if (r.method != "GET") set_option(easy, CURLOPT_FRESH_CONNECT, 1L);
}

}  // namespace

void set_security_options(CURL* easy) {
  set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host; VERIFYPEER alone checks only the chain of
  // trust.
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

void set_up_transfer(Transfer& t, const HttpClientOptions& options, CurlSocketBridge& sockets) {
  t.easy = new_easy_handle();
  CURL* easy = t.easy.get();
  const HttpRequest& r = t.request;
  set_option(easy, CURLOPT_URL, r.url.c_str());
  set_option(easy, CURLOPT_PRIVATE, &t);
  set_option(easy, CURLOPT_NOSIGNAL, 1L);
  set_option(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  set_option(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(easy, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  set_option(easy, CURLOPT_MAXREDIRS, 20L);
  // The path goes out as the caller built it: newer libcurl would otherwise decode an
  // escaped "%2E%2E" in an id into a "..", and fold it.
  set_option(easy, CURLOPT_PATH_AS_IS, 1L);
  set_security_options(easy);
  if (!options.ca_file.empty()) set_option(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  // Schannel: where a school or office blocks the revocation servers, an unanswered
  // check does not fail the request (a certificate known to be revoked still does).
  set_option(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  // An empty string is not the same as leaving this unset: it turns proxies off, even those named
  // in the environment.
  if (t.proxy) set_option(easy, CURLOPT_PROXY, t.proxy->c_str());
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  sockets.adopt_sockets(easy);
  // Without this libcurl never calls the progress function, and the watchdog would see no bytes
  // move.
  set_option(easy, CURLOPT_NOPROGRESS, 0L);
  set_option(easy, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
  set_option(easy, CURLOPT_XFERINFODATA, &t);
  set_option(easy, CURLOPT_WRITEFUNCTION, &on_answer_body);
  set_option(easy, CURLOPT_WRITEDATA, &t);
  set_option(easy, CURLOPT_HEADERFUNCTION, &on_answer_header);
  set_option(easy, CURLOPT_HEADERDATA, &t);

  for (const auto& [name, value] : r.headers) append_header(t.header_list, name + ": " + value);
  // No "Expect: 100-continue" round trip before a body.
  append_header(t.header_list, "Expect:");
  // libcurl keeps this pointer and does not copy the list, so it is set once the list is complete.
  set_option(easy, CURLOPT_HTTPHEADER, t.header_list.get());
  set_body(t);
}

}  // namespace bridge
