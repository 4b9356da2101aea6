/*
 * Prepares the HTTP client library before GoogleTest runs any test.
 */
#include <gtest/gtest.h>

#include "server/outbound/http_client.hpp"

int main(int argc, char** argv) {
  bridge::init_http_client_library();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
