#pragma once
// The bridge's one window: header, status card, upload history, footer; the service
// thread; the activity feed and the account row.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/window_port.hpp"
#include "window/activity_feed.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

struct ServiceState;
class App;

// What the window asks of the system; tests replace each.
struct GuiSeams {
  std::function<void(TkCalls&, const std::string& title, const std::string& message)> show_warning;
  std::function<bool(TkCalls&, const std::string& title, const std::string& message)> ask_yes_no;
  std::function<void(const std::string& url)> open_url;
  std::function<std::int64_t()> now_ms;  // wall clock, milliseconds since the epoch
};

GuiSeams default_gui_seams();

class BridgeGUI : public WindowPort {
 public:
  BridgeGUI(ServiceState& state, const App& app, int port, GuiSeams seams = default_gui_seams());
  ~BridgeGUI() override;

  // Installs the tee, starts the service thread and the timers, then runs the event
  // loop until the window is closed.
  void run();
  // The part of run() before the event loop (tests pump events themselves).
  void start();

  // WindowPort
  void post(std::function<void()> task) override;
  void post_upload_event() override;
  void post_bring_to_front() override;

  TkCalls& tk() { return tk_; }

  int port;
  ActivityFeed _q;
  int _win_w = 0;
  int _win_h_collapsed = 0;
  int _win_h_expanded = 0;
  bool _history_expanded = false;
  std::string _server_dot, _server_lbl;
  std::string _roblox_dot, _roblox_lbl;
  std::string _activity_dot, _activity_lbl;
  // The history section.
  std::string _hist_header, _hist_toggle, _hist_arrow, _hist_title, _hist_count, _clear_btn;
  std::string _content, _latest_frame, _history_outer, _history_canvas, _history_inner, _history_window_id;

  void _dot_set(const std::string& canvas, const std::string& colour);
  void _set_server_ok();
  void _set_server_error(const std::string& text = "Error");
  void _on_duplicate();
  void _on_close();

  // Activity feed and account row.
  void _set_activity(const std::string& text, const std::string& colour);
  void _flush_queue();
  void _poll_roblox();

  // History panel.
  void _toggle_history();
  void _update_hist_count();
  void _show_latest_card();
  void _render_history();
  void _on_upload_event();
  void _clear_history();
  void _delete_history_item(const std::string& operation_id);
  void _on_mousewheel(int delta);

  // Cards.
  void _build_latest_card(const nlohmann::ordered_json& record);
  std::string _build_history_card(const nlohmann::ordered_json& record);
  void _check_account_and_open(const nlohmann::ordered_json& record, const std::string& url);
  void _copy_asset_id(const std::string& asset_id, const std::string& link_label);

 private:
  void _build_window();
  void _build_ui();
  void _build_header();
  void _build_status_card();
  std::pair<std::string, std::string> _status_row(const std::string& parent, const std::string& caption);
  void _build_history_section();
  void _build_footer();
  void _set_icon();
  void _run_server();
  void _arm_idle(int ms);
  void _clear_children(const std::string& parent);
  // A bind script that runs `fn`; forgotten when `owner`'s children are cleared.
  std::string _action(const std::string& owner, std::function<void()> fn);
  void _drop_actions(const std::string& owner);
  void _build_links(const std::string& row, const nlohmann::ordered_json& record, int size, const std::string& separator);
  std::string label(const std::string& parent, const std::string& text, const std::string& font, const std::string& fg,
                    const std::string& bg);
  std::string font(int size, const std::string& style = "") const;

  ServiceState& state_;
  const App& app_;
  GuiSeams seams_;
  TkCalls tk_;
  std::string root_ = ".";
  std::thread service_thread_;
  std::unique_ptr<StdoutToQueue> tee_;
  std::streambuf* original_stdout_ = nullptr;
  std::string action_command_;
  long next_action_ = 0;
  std::map<long, std::pair<std::string, std::function<void()>>> actions_;
};

}  // namespace bridge
