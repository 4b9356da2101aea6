#include "server/outbound/curl_failure.hpp"

#include <string>

namespace bridge {

TransportError transport_error_of(CURLcode code, const char* detail) {
  const std::string message = (detail && *detail) ? detail : curl_easy_strerror(code);
  using enum TransportFailure;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportError(connect_timeout, message);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return TransportError(connect_error, message);
    case CURLE_SEND_ERROR: return TransportError(write_error, message);
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return TransportError(read_error, message);
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return TransportError(remote_protocol_error, message);
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportError(unsupported_protocol, message);
    case CURLE_URL_MALFORMAT: return TransportError(invalid_url, message);
    case CURLE_TOO_MANY_REDIRECTS: return TransportError(too_many_redirects, message);
    case CURLE_SEND_FAIL_REWIND:
      // Only refused when libcurl wanted to resend a body after the connection died
      // with no answer (see BodyReader).
      return TransportError(remote_protocol_error, "Server disconnected without sending a response");
    default: return TransportError(transport_error, message);
  }
}

}  // namespace bridge
