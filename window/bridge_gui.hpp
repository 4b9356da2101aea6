#pragma once
// The bridge's one window: header, status card, footer, and the service thread.
#include <functional>
#include <string>
#include <thread>

#include "server/window_port.hpp"
#include "window/tk_calls.hpp"

namespace bridge {

struct ServiceState;
class App;

struct GuiSeams {
  // Shows a modal warning box; tests record it instead.
  std::function<void(TkCalls&, const std::string& title, const std::string& message)> show_warning;
};

GuiSeams default_gui_seams();

class BridgeGUI : public WindowPort {
 public:
  BridgeGUI(ServiceState& state, const App& app, int port, GuiSeams seams = default_gui_seams());
  ~BridgeGUI() override;

  // Starts the service thread and the timers, then runs the event loop until the
  // window is closed.
  void run();
  // The part of run() before the event loop (tests pump events themselves).
  void start();

  // WindowPort
  void post(std::function<void()> task) override;
  void post_upload_event() override;
  void post_bring_to_front() override;

  TkCalls& tk() { return tk_; }
  const std::string& root() const { return root_; }

  int port;
  int _win_w = 0;
  int _win_h_collapsed = 0;
  int _win_h_expanded = 0;
  bool _history_expanded = false;
  std::string _server_dot, _server_lbl;
  std::string _roblox_dot, _roblox_lbl;
  std::string _activity_dot, _activity_lbl;

  void _dot_set(const std::string& canvas, const std::string& colour);
  void _set_server_ok();
  void _set_server_error(const std::string& text = "Error");
  void _on_duplicate();
  void _on_close();

 private:
  void _build_window();
  void _build_ui();
  void _build_header();
  void _build_status_card();
  std::pair<std::string, std::string> _status_row(const std::string& parent, const std::string& caption);
  void _build_footer();
  void _set_icon();
  void _run_server();
  std::string font(int size, const std::string& style = "") const;

  ServiceState& state_;
  const App& app_;
  GuiSeams seams_;
  TkCalls tk_;
  std::string root_ = ".";
  std::thread service_thread_;
};

}  // namespace bridge
