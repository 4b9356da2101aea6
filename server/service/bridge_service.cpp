#include "server/service/bridge_service.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/account/disconnect.hpp"
#include "server/account/oauth_flow.hpp"
#include "server/account/status_route.hpp"
#include "server/http/event_stream.hpp"
#include "server/http/focus_route.hpp"
#include "server/upload/model_import.hpp"
#include "server/upload/upload_status.hpp"

namespace bridge {
namespace asio = boost::asio;

namespace {

HttpClientOptions client_options(const Settings& settings) {
  HttpClientOptions options;
  options.ca_file = settings.test_ca_file;
  return options;
}

}  // namespace

BridgeService::BridgeService(Settings settings, std::filesystem::path history_path, ServiceSeams seams)
    : frame_(std::move(settings), std::move(seams)),
      history_(std::move(history_path), [this](std::string_view line) { frame_.log(line); }),
      outbound_(client_options(frame_.settings())),
      account_(frame_, outbound_),
      upload_parts_(frame_, account_, uploads_, history_, outbound_),
      leftovers_(upload_parts_),
      looks_(upload_parts_) {
  // Saves happen on the history's own thread: a failure is told from there.
  history_.on_save_failed(
      [this](const std::string& why) { report_history_not_saved(frame_, std::runtime_error(why)); });
  add_routes();
}

void BridgeService::add_routes() {
  Account& account = account_;
  ServiceFrame& frame = frame_;
  OutboundClient& outbound = outbound_;
  const UploadParts& uploads = upload_parts_;
  app_.add_route("GET", "/status", [&account](const Request& r) { return status(account, r); });
  // Adds a pending authorization.
  app_.add_route("GET", "/roblox/authorize",
                 [&account, &frame](const Request& r) { return roblox_authorize(account, frame, r); },
                 {.changes_state = true});
  app_.add_route("POST", "/connect", [&account, &frame](const Request& r) { return connect(account, frame, r); });
  LeftoverCheck& leftovers = leftovers_;
  BackgroundLooks& looks = looks_;
  app_.add_route("GET", "/roblox/callback", [&account, &frame, &outbound, &leftovers, &looks](const Request& r) {
    return oauth_callback(account, frame, outbound, r, [&leftovers, &looks] {
      leftovers.account_connected();
      looks.account_connected();
    });
  });
  app_.add_route("POST", "/import", [&uploads](const Request& r) { return import_model(uploads, r); },
                 {.uses_account = true, .watches_caller = true});
  // An <img> on any page could otherwise spend the user's Roblox rate limit.
  app_.add_route("GET", "/upload-status/{operation_id}",
                 [&uploads](const Request& r) { return upload_status(uploads, r); },
                 {.uses_account = true, .watches_caller = true});
  app_.add_route("POST", "/disconnect",
                 [&account, &frame, &outbound](const Request& r) { return disconnect(account, frame, outbound, r); });
  StreamCount& open_streams = open_streams_;
  app_.add_route("GET", "/events",
                 [&frame, &open_streams](const Request& r) { return events(frame, open_streams, r); });
  app_.add_route("POST", "/focus", [&frame](const Request& r) { return focus_bridge(frame.window(), r); });
}

void BridgeService::started() {
  outbound_.open(frame_.loop().get_executor());
  looks_.start();
}

asio::awaitable<void> BridgeService::stopping(std::chrono::milliseconds grace) {
  frame_.shutdown().set();
  looks_.stop();
  asio::steady_timer pause(frame_.loop().get_executor());
  pause.expires_after(grace);
  co_await pause.async_wait(asio::use_awaitable);
  outbound_.close();
}

void BridgeService::run(unsigned short port) { run(port, {}); }

void BridgeService::run(unsigned short port, ServerLimits limits) {
  start_listening(frame_, app_, port, limits);
  started();
  auto guard = asio::make_work_guard(frame_.loop());
  frame_.loop().run();
}

void BridgeService::stop() { frame_.loop().stop(); }

}  // namespace bridge
