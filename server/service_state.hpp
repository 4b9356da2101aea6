#pragma once
// The service-wide state: one object, made by main (or a test) and handed around.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/account/pending_authorizations.hpp"
#include "server/account/status_route.hpp"
#include "server/account/token_store.hpp"
#include "server/history/history_file.hpp"
#include "server/history/upload_history.hpp"
#include "server/http/cors.hpp"
#include "server/log/log.hpp"
#include "server/outbound/http_client.hpp"
#include "server/settings.hpp"
#include "server/upload/model_budget.hpp"
#include "server/window_port.hpp"

namespace bridge {

// Wall-clock seconds since the Unix epoch, with fractions; tests replace it.
using WallClock = std::function<double()>;
double system_wall_clock();

// A one-shot flag that coroutines on the loop can wait on without blocking it.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(boost::asio::any_io_executor executor);
  bool is_set() const { return set_; }
  void set();
  // Completes when the signal is set, or after `limit`, whichever comes first.
  boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit);

 private:
  bool set_ = false;
  boost::asio::any_io_executor executor_;
  std::list<boost::asio::steady_timer*> waiters_;
};

// One refresh that concurrent requests share, so a rotated refresh token is spent once.
struct RefreshInFlight {
  explicit RefreshInFlight(boost::asio::any_io_executor ex) : done(ex, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer done;
  bool finished = false;
  bool result = false;
  std::exception_ptr error;
};

// One upload that Roblox accepted, keyed by its operation id.
struct UploadOperation {
  std::string status;  // "processing", "completed" or "failed"
  double created_at = 0;
  std::optional<std::string> asset_id;
  std::optional<std::string> asset_url;
  std::optional<std::string> error;
};

// The operation ids of this run; the window reads it, the service adds to it.
class SessionUploadIds {
 public:
  void add(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
  }
  bool contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.count(id) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
};

// Event streams in progress; service thread only.
class StreamCount {
 public:
  // Counts one stream for as long as it lives.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { --count_; }

   private:
    friend class StreamCount;
    explicit Ticket(int& count) : count_(count) { ++count_; }
    int& count_;
  };

  Ticket enter() { return Ticket(count_); }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

struct ServiceState {
  explicit ServiceState(Settings settings_in, std::filesystem::path history_path = default_history_path(),
                        WallClock clock_in = system_wall_clock, LogSink log_in = log_to_stdout);
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  Settings settings;
  LogSink log;  // every log line of the service goes here, from the history's load on
  CorsPolicy cors;
  WallClock now;
  int port = PORT;  // the port that the Host check expects
  std::chrono::milliseconds heartbeat_interval{15'000};
  StreamCount open_streams;
  HttpClientOptions client_options;
  // Model bytes that imports hold in memory together; declared before the loop, whose
  // end destroys the coroutines that hold shares of it.
  ModelBudgets model_budgets;

  // The service's event loop: every handler, hook and outbound transfer runs on it.
  boost::asio::io_context io;
  // Work too slow for the loop (inflating a model); it completes back on the loop.
  boost::asio::thread_pool background{1};

  PendingAuthorizations pending_authorizations;
  TokenStore user_tokens;
  StatusBodyCache status_body_cache;
  std::map<std::string, UploadOperation> upload_operations;
  UploadHistory upload_history;  // reads the history file now
  SessionUploadIds session_upload_ids;
  std::shared_ptr<HttpClient> http_client;  // null while the service is not running
  ShutdownSignal shutdown_event;
  std::atomic<WindowPort*> window{nullptr};
  std::atomic<bool> focus_pending{false};  // a focus task waits on the window thread
  std::shared_ptr<RefreshInFlight> refresh_in_flight;
  // Opens a URL in the user's browser; tests replace it.
  std::function<void(const std::string&)> open_url;

  // Fails with "HTTP client not initialised" outside the service's life.
  std::shared_ptr<HttpClient> get_http_client() const;
};

// Start hook: creates the shared outbound client.
void service_started(ServiceState& state);
// Stop hook: sets the shutdown signal, lets open streams finish for 0.5 s, closes the client.
boost::asio::awaitable<void> service_stopping(ServiceState& state,
                                              std::chrono::milliseconds grace = std::chrono::milliseconds(500));

}  // namespace bridge
