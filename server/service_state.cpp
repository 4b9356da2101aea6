#include "server/service_state.hpp"

#include "server/platform/url_opener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bridge {
namespace asio = boost::asio;

double system_wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

ShutdownSignal::ShutdownSignal(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void ShutdownSignal::set() {
  set_ = true;
  for (auto* waiter : waiters_) waiter->cancel();
}

asio::awaitable<void> ShutdownSignal::wait_for(std::chrono::steady_clock::duration limit) {
  if (set_) co_return;
  asio::steady_timer timer(executor_);
  timer.expires_after(limit);
  waiters_.push_back(&timer);
  const auto position = std::prev(waiters_.end());
  // Ends by the limit, by set(), or by the waiting coroutine being cancelled.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  waiters_.erase(position);
}

ServiceState::ServiceState(Settings settings_in, std::filesystem::path history_path, WallClock clock_in, LogSink log_in)
    : settings(std::move(settings_in)),
      log(std::move(log_in)),
      cors(CorsPolicy::from_settings(settings)),
      now(std::move(clock_in)),
      upload_history(std::move(history_path), [this](std::string_view line) { log(line); }),
      shutdown_event(io.get_executor()) {
  client_options.ca_file = settings.test_ca_file;
  open_url = open_url_with_system;
}

std::shared_ptr<HttpClient> ServiceState::get_http_client() const {
  if (!http_client) throw std::runtime_error("HTTP client not initialised");
  return http_client;
}

void service_started(ServiceState& state) {
  state.http_client = std::make_shared<HttpClient>(state.io.get_executor(), state.client_options);
}

asio::awaitable<void> service_stopping(ServiceState& state, std::chrono::milliseconds grace) {
  state.shutdown_event.set();
  asio::steady_timer pause(state.io.get_executor());
  pause.expires_after(grace);
  co_await pause.async_wait(asio::use_awaitable);
  if (state.http_client) state.http_client->close();
  state.http_client.reset();
}

}  // namespace bridge
