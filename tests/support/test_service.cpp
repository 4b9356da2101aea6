#include "tests/support/test_service.hpp"

#include <atomic>
#include <future>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <boost/asio/post.hpp>

namespace bridge::testing {

Settings test_settings(const std::string& roblox_origin, const std::string& ca_file) {
  auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  Settings s = load_settings(none, none);
  s.client_id = "1234567890123456789";
  s.client_secret = "RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR";
  s.api_host = roblox_origin;
  s.creator_hub_host = "https://create.roblox.test";
  s.test_ca_file = ca_file;
  return s;
}

std::filesystem::path scratch_history_path() {
  static std::atomic<int> counter{0};
  const auto folder = std::filesystem::temp_directory_path() /
                      ("bridge-history-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder);
  return folder / "upload-history.json";
}

TestService::TestService(TestServiceOptions options) : history_folder_(options.history_path.parent_path()) {
  options.seams.log = [this](std::string_view line) {
    std::lock_guard lock(log_mutex_);
    if (sent_to_) {
      sent_to_(line);
      return;
    }
    log_.append(line);
    log_ += '\n';
  };
  service_ = std::make_unique<BridgeService>(std::move(options.settings), std::move(options.history_path),
                                             std::move(options.seams));
  if (options.extra_routes) options.extra_routes(service_->app());
  if (options.prepare) options.prepare(*service_);
  port_ = start_listening(service_->frame(), service_->app(), 0, options.limits).port();
  service_->started();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (options.stack_bytes > 0) pthread_attr_setstacksize(&attributes, options.stack_bytes);
  const int failed = pthread_create(&thread_, &attributes, &TestService::run_loop, service_.get());
  pthread_attr_destroy(&attributes);
  if (failed) throw std::system_error(failed, std::generic_category(), "pthread_create");
}

void* TestService::run_loop(void* service) {
  auto& io = static_cast<BridgeService*>(service)->frame().loop();
  auto guard = boost::asio::make_work_guard(io);
  io.run();
  return nullptr;
}

TestService::~TestService() {
  service_->stop();
  pthread_join(thread_, nullptr);
  service_.reset();  // its history saves what is left before the folder goes
  std::error_code ignored;
  std::filesystem::remove_all(history_folder_, ignored);
}

void TestService::send_log_to(LogSink sink) {
  std::lock_guard lock(log_mutex_);
  sent_to_ = std::move(sink);
}

std::string TestService::take_log() {
  std::lock_guard lock(log_mutex_);
  return std::exchange(log_, {});
}

void TestService::on_loop(std::function<void()> work) {
  std::promise<void> done;
  boost::asio::post(service_->frame().loop(), [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace bridge::testing
