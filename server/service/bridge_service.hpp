#pragma once
// The bridge's service, put together: the frame, the account, the uploads, the upload
// history and the outbound client, and the route table that binds each route to the
// parts it uses. The one place that sees every part.
#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "server/account/account.hpp"
#include "server/history/history_file.hpp"
#include "server/history/upload_history.hpp"
#include "server/http/http_app.hpp"
#include "server/http/http_server.hpp"
#include "server/http/stream_count.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/service/service_frame.hpp"
#include "server/service_runner.hpp"
#include "server/upload/background_looks.hpp"
#include "server/upload/leftover_check.hpp"
#include "server/upload/upload_outcome.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {

class BridgeService : public ServiceRunner {
 public:
  explicit BridgeService(Settings settings, std::filesystem::path history_path = default_history_path(),
                         ServiceSeams seams = {});
  BridgeService(const BridgeService&) = delete;
  BridgeService& operator=(const BridgeService&) = delete;

  ServiceFrame& frame() { return frame_; }
  Account& account() { return account_; }
  Uploads& uploads() { return uploads_; }
  UploadHistory& history() { return history_; }
  OutboundClient& outbound() { return outbound_; }
  LeftoverCheck& leftovers() { return leftovers_; }
  BackgroundLooks& background_looks() { return looks_; }
  // Event streams in progress; service thread only.
  const StreamCount& open_streams() const { return open_streams_; }
  // Every route of the bridge; tests add their own.
  App& app() { return app_; }

  // Start hook: creates the shared outbound client and starts the bridge's own looks.
  void started();
  // Stop hook: sets the shutdown signal, lets open streams finish for `grace`, closes
  // the client.
  boost::asio::awaitable<void> stopping(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

  // ServiceRunner: listen, start hook, then serve until the loop stops.
  void run(unsigned short port) override;
  void run(unsigned short port, ServerLimits limits);
  void stop() override;
  int creations_on_the_wire() const override { return uploads_.creations_on_the_wire(); }

 private:
  void add_routes();

  // Declared before the frame's loop, whose end destroys the coroutines that hold
  // stream tickets and shares of the model bytes.
  StreamCount open_streams_;
  Uploads uploads_;  // model bytes that imports hold in memory together
  ServiceFrame frame_;
  UploadHistory history_;  // reads the history file now
  OutboundClient outbound_;
  Account account_;
  UploadParts upload_parts_;
  LeftoverCheck leftovers_;
  BackgroundLooks looks_;
  App app_;
};

}  // namespace bridge
