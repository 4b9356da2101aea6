// GET /status latency while an import inflates a 256 MB ZIP entry, against the same
// requests on an idle service, in one run. Everything on loopback with ephemeral ports:
// the fake Roblox, a model host and the real service (never port 5330).
// Usage: build/bench/inflate_status_bench [entry-MB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/outbound/http_client.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"
#include "tests/support/zip_builder.hpp"

namespace {
using namespace bridge;
using namespace bridge::testing;
using Clock = std::chrono::steady_clock;

double status_ms(unsigned short port) {
  const auto start = Clock::now();
  const HttpAnswer answer = http_request(port, "GET", "/status");
  if (answer.status != 200) std::exit(1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
  double median, p99, max;
  std::size_t count;
};

Summary summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {at(0.5), at(0.99), samples.back(), samples.size()};
}

void print(const char* name, const Summary& s) {
  std::printf("%-22s n=%5zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", name, s.count, s.median, s.p99, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  init_http_client_library();
  const std::size_t entry_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::printf("building a ZIP with a deflated %zu MB entry...\n", entry_mb);
  std::string entry(entry_mb << 20, '\0');
  for (std::size_t i = 0; i < entry.size(); i += 4096) entry[i] = static_cast<char>(i >> 12);
  const std::string zip = make_zip({{"scene/model.glb", entry, false, true}});
  entry = std::string();

  FakeRoblox roblox;
  FakeServer models(FakeServer::Scheme::http);
  models.on("GET", "/model.zip", [&](const RecordedRequest&) {
    FakeAnswer a;
    a.body = zip;
    a.content_type = "application/zip";
    return a;
  });
  roblox.issue_access_token("at-bench");
  TestService service({.settings = test_settings(roblox.origin(), roblox.ca_file())});
  service.on_loop([&] {
    service.bridge().account().tokens().set({"at-bench", "rt-bench", 4e9, UserInfo{"2000001", "bench", "Bench"}});
  });

  std::vector<double> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(status_ms(service.port()));

  service.clear_log();
  const std::string body = nlohmann::json{{"modelUrl", models.origin() + "/model.zip"}}.dump();
  auto import = std::async(std::launch::async, [&] {
    return http_request(service.port(), "POST", "/import", {{"Content-Type", "application/json"}}, body);
  });
  // Samples count while the log shows the entry being taken out.
  std::vector<double> inflating;
  std::string log;
  bool extracting = false;
  while (import.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const double ms = status_ms(service.port());
    log += service.take_log();
    if (log.find("Extracting") != std::string::npos && log.find("Extracted") == std::string::npos) {
      if (extracting) inflating.push_back(ms);
      extracting = true;
    }
  }
  const HttpAnswer answer = import.get();
  if (answer.status != 200 || inflating.empty()) {
    std::printf("import answered %u with %zu samples during the inflate: %s\n", answer.status, inflating.size(),
                answer.body.c_str());
    return 1;
  }
  const Summary quiet = summarise(idle);
  const Summary busy = summarise(inflating);
  print("idle", quiet);
  print("during the inflate", busy);
  std::printf("ratio during/idle: median %.2f  p99 %.2f  max %.2f   (target: max under 5 ms)\n",
              busy.median / quiet.median, busy.p99 / quiet.p99, busy.max / quiet.max);
  return 0;
}
