#include "server/outbound/transport_error.hpp"

namespace bridge {

std::string_view transport_failure_text(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::connect_error: return "ConnectError";
    case TransportFailure::connect_timeout: return "ConnectTimeout";
    case TransportFailure::write_error: return "WriteError";
    case TransportFailure::write_timeout: return "WriteTimeout";
    case TransportFailure::read_error: return "ReadError";
    case TransportFailure::read_timeout: return "ReadTimeout";
    case TransportFailure::pool_timeout: return "PoolTimeout";
    case TransportFailure::total_timeout: return "TotalTimeout";
    case TransportFailure::remote_protocol_error: return "RemoteProtocolError";
    case TransportFailure::unsupported_protocol: return "UnsupportedProtocol";
    case TransportFailure::invalid_url: return "InvalidURL";
    case TransportFailure::too_many_redirects: return "TooManyRedirects";
    case TransportFailure::transport_error: break;
  }
  return "TransportError";
}

bool is_timeout(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::connect_timeout:
    case TransportFailure::write_timeout:
    case TransportFailure::read_timeout:
    case TransportFailure::pool_timeout:
    case TransportFailure::total_timeout: return true;
    default: return false;
  }
}

}  // namespace bridge
