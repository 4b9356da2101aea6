#pragma once
// A throw-away certificate authority and a server certificate for localhost and
// 127.0.0.1, made at test time so certificate checks stay on in every test.
#include <string>

namespace bridge::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

TestCertificates make_test_certificates();

}  // namespace bridge::testing
