#pragma once
// The bridge's one window: header, status card, upload history, footer. It starts the
// service thread, drains the activity feed into the Activity row and follows the
// account; the service reaches it only through the window port.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <streambuf>
#include <string>

#include "server/log_text.hpp"
#include "server/window_port.hpp"
#include "window/activity_feed.hpp"
#include "window/attention.hpp"
#include "window/feed_drain.hpp"
#include "window/gui_seams.hpp"
#include "window/history_panel.hpp"
#include "window/keyboard_focus.hpp"
#include "window/service_thread.hpp"
#include "window/status_card.hpp"
#include "window/text_fit.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

class ServiceRunner;
class SessionUploadIds;
class TokenStore;
class UploadHistory;
struct Settings;

// What the window uses of the service.
struct GuiServices {
  const Settings& settings;
  UploadHistory& history;
  const SessionUploadIds& session_ids;
  const TokenStore& tokens;
  WindowLink& window_link;  // where the window attaches itself
  ServiceRunner& runner;
  const LogSink& log;
};

class BridgeGUI : public WindowPort {
 public:
  BridgeGUI(GuiServices services, int port, GuiSeams seams = default_gui_seams());
  ~BridgeGUI() override;

  // Installs the tee, starts the service thread and the timers, then runs the event
  // loop until the window is closed.
  void run();
  // The part of run() before the event loop (tests pump events themselves).
  void start();

  // WindowPort
  void post(std::function<void()> task) override;
  // Coalesced: at most one upload event waits on the window thread.
  void post_upload_event() override;
  void post_bring_to_front() override;
  void post_history_not_saved() override;
  // Coalesced: at most one progress task waits on the window thread, with the latest value.
  void post_transfer_progress(TransferProgress progress) override;
  void post_upload_started(const std::string& display_name) override;
  void post_import_failed() override;

  TkCalls& tk() { return tk_; }

 private:
  void build_window();
  void build_header();
  void build_footer();
  void on_upload_event();
  void on_duplicate();
  void on_port_taken();
  void show_feed_lines(const std::vector<std::string>& lines);
  void look_around();
  void refresh_account();
  void follow_history();
  void show_pending_progress();
  void on_close();
  void end_when_no_creation();
  void show_setup_state();
  void open_settings_folder();
  void build_keyboard();
  void on_service_running();
  // Took over, but another program was quicker to the port: this copy waits on.
  void on_waiting_for_port();
  std::filesystem::path settings_file() const;

  GuiServices services_;
  int port_;
  GuiSeams seams_;
  TimerSource after_;
  TkCalls tk_;
  TextFit fit_;
  std::string root_ = ".";
  ActivityFeed feed_;
  FeedDrain drain_;
  std::optional<StatusCard> status_;
  std::optional<HistoryPanel> history_;
  ServiceThread service_;
  std::unique_ptr<StdoutToQueue> tee_;
  std::streambuf* original_stdout_ = nullptr;
  std::mutex progress_mutex_;
  std::optional<TransferProgress> pending_progress_;  // set while a progress task waits
  std::atomic<bool> upload_event_pending_{false};
  bool closing_ = false;  // window thread only
  std::optional<KeyboardFocus> keys_;
  std::optional<Attention> attention_;
  std::set<std::string> told_finished_;  // this run's finished uploads attention was asked for
  bool another_copy_runs_ = false;       // shown "Already Running"; false again once taken over
};

}  // namespace bridge
