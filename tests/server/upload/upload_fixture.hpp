#pragma once
// A connected bridge beside a fake Roblox and a plain-HTTP model host, for the import
// and polling tests.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "server/history/history_file.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"

namespace bridge::testing {

inline constexpr double UPLOAD_T0 = 1'800'000'000.0;

// What a fixture changes of the service before it starts.
using ServiceChange = std::function<void(TestServiceOptions&)>;

class UploadFixture : public ::testing::Test {
 protected:
  explicit UploadFixture(const ServiceChange& change = {})
      : history_path(scratch_history_path()), service(service_options(change)) {
    roblox.issue_access_token("at-test");
    service.on_loop([&] {
      service.bridge().account().tokens().set(
          {"at-test", "rt-test", UPLOAD_T0 + 3600, UserInfo{"2000001", "ann_1", "Ann"}});
    });
  }

  HttpAnswer import(const nlohmann::json& body) {
    return http_request(service.port(), "POST", "/import", {{"Content-Type", "application/json"}}, body.dump());
  }
  HttpAnswer poll(const std::string& id) { return http_request(service.port(), "GET", "/upload-status/" + id); }

  std::string model_url(const std::string& path) { return models.origin() + path; }

  TestServiceOptions service_options(const ServiceChange& change) {
    TestServiceOptions options{.settings = test_settings(roblox.origin(), roblox.ca_file()),
                               .history_path = history_path,
                               .prepare =
                                   [](BridgeService& s) {
                                     s.outbound().options().read_timeout = std::chrono::milliseconds(400);
                                     s.outbound().options().write_timeout = std::chrono::milliseconds(400);
                                   },
                               .seams = {.clock = [clock = clock] { return clock->load(); }}};
    if (change) change(options);
    return options;
  }

  std::vector<nlohmann::ordered_json> history() { return testing::elements_of(service.bridge().history().get_all()); }

  size_t roblox_requests_to(const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : roblox.server().requests()) n += r.target.rfind(prefix, 0) == 0;
    return n;
  }

  FakeRoblox roblox;
  FakeServer models{FakeServer::Scheme::http};
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(UPLOAD_T0);
  std::filesystem::path history_path;
  TestService service;
};

// An operation plan that is done in the creation answer, adjusted by `adjust`.
inline OperationPlan done_now(const std::function<void(OperationPlan&)>& adjust) {
  OperationPlan plan;
  plan.done_at_creation = true;
  adjust(plan);
  return plan;
}

inline FakeAnswer file_answer(std::string bytes) {
  FakeAnswer a;
  a.body = std::move(bytes);
  a.content_type = "application/octet-stream";
  return a;
}

}  // namespace bridge::testing
