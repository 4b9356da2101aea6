#include "window/bridge_gui.hpp"

#include "server/text.hpp"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>


#include "server/http/http_app.hpp"
#include "server/http/http_server.hpp"
#include "server/log.hpp"
#include "server/platform/port_probe.hpp"
#include "server/platform/program_files.hpp"
#include "server/service_state.hpp"
#include "server/platform/url_opener.hpp"
#include "window/icon_file.hpp"
#include "window/theme.hpp"
#include "window/window_sizes.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bridge {
using namespace theme;

namespace {

// Per-monitor DPI awareness, else system DPI awareness; results are not examined.
void declare_dpi_awareness() {
#if defined(_WIN32)
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
      set(2);
      return;
    }
  }
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    using SetAware = BOOL(WINAPI*)();
    if (auto set = reinterpret_cast<SetAware>(GetProcAddress(user32, "SetProcessDPIAware"))) set();
  }
#endif
}


}  // namespace

GuiSeams default_gui_seams() {
  GuiSeams seams;
  seams.show_warning = [](TkCalls& tk, const std::string& title, const std::string& message) {
    tk.try_call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title, "-message", message});
  };
  seams.ask_yes_no = [](TkCalls& tk, const std::string& title, const std::string& message) {
    return tk.try_call({"tk_messageBox", "-parent", ".", "-icon", "question", "-type", "yesno", "-title", title,
                        "-message", message}) == "yes";
  };
  seams.open_url = open_url_with_system;
  seams.now_ms = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  return seams;
}

BridgeGUI::BridgeGUI(ServiceState& state, const App& app, int port_in, GuiSeams seams)
    : port(port_in), state_(state), app_(app), seams_(std::move(seams)) {
  state_.window.store(this);
  tk_.call({"wm", "withdraw", root_});
  _build_window();
  _build_ui();
  tk_.call({"update", "idletasks"});
  tk_.call({"wm", "deiconify", root_});
}

BridgeGUI::~BridgeGUI() {
  // Only tests get here: the program ends with the window, without stopping the service.
  state_.window.store(nullptr);
  if (tee_) std::cout.rdbuf(original_stdout_);
  if (service_thread_.joinable()) {
    state_.io.stop();
    service_thread_.join();
  }
}

std::string BridgeGUI::font(int size, const std::string& style) const {
  std::vector<std::string> words{FONT_UI, std::to_string(size)};
  if (!style.empty()) words.push_back(style);
  return TkCalls::list(words);
}

void BridgeGUI::_build_window() {
  declare_dpi_awareness();
  tk_.call({"wm", "title", root_, "Ondrix Roblox Bridge"});
  const int screen_w = std::stoi(tk_.call({"winfo", "screenwidth", root_}));
  const int screen_h = std::stoi(tk_.call({"winfo", "screenheight", root_}));
  const WindowSizes sizes = window_sizes_for_screen(screen_w, screen_h);
  _win_w = sizes.width;
  _win_h_collapsed = sizes.collapsed_height;
  _win_h_expanded = sizes.expanded_height;
  tk_.call({"wm", "geometry", root_, std::to_string(_win_w) + "x" + std::to_string(_win_h_collapsed) + "+50+50"});
  tk_.call({"wm", "minsize", root_, "200", "250"});
  tk_.call({"wm", "resizable", root_, "1", "1"});
  tk_.call({root_, "configure", "-bg", C_BG});
  _set_icon();
  tk_.call({"wm", "protocol", root_, "WM_DELETE_WINDOW", tk_.command([this] { _on_close(); })});
}

void BridgeGUI::_set_icon() {
  const auto path = program_folder() / "icon.ico";
  if (_IS_WIN) {
    tk_.try_call({"wm", "iconbitmap", root_, "-default", path.string()});
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::stringstream bytes;
  bytes << file.rdbuf();
  const auto png = largest_png_in_ico(bytes.str());
  if (!png) return;
  const std::string image = tk_.try_call({"image", "create", "photo", "-format", "png", "-data", base64_standard(*png)});
  if (!image.empty()) tk_.try_call({"wm", "iconphoto", root_, "-default", image});
}

void BridgeGUI::_build_ui() {
  _history_expanded = false;
  _build_header();
  _build_status_card();
  _build_history_section();
  _build_footer();
}

void BridgeGUI::_build_header() {
  const std::string band = tk_.child_of(root_);
  tk_.call({"frame", band, "-bg", C_CARD, "-pady", "12"});
  tk_.call({"pack", band, "-side", "top", "-fill", "x"});
  const std::string row = tk_.child_of(band);
  tk_.call({"frame", row, "-bg", C_CARD});
  tk_.call({"pack", row});
  const std::string ondrix = tk_.child_of(row);
  tk_.call({"label", ondrix, "-text", "Ondrix", "-font", font(14, "bold"), "-fg", C_LIME, "-bg", C_CARD});
  tk_.call({"pack", ondrix, "-side", "left"});
  const std::string bridge = tk_.child_of(row);
  tk_.call({"label", bridge, "-text", "Roblox Bridge", "-font", font(14, "bold"), "-fg", C_TEXT, "-bg", C_CARD});
  tk_.call({"pack", bridge, "-side", "left"});
}

void BridgeGUI::_build_status_card() {
  const std::string outer = tk_.child_of(root_);
  tk_.call({"frame", outer, "-bg", C_BG, "-padx", "12", "-pady", "8"});
  tk_.call({"pack", outer, "-side", "top", "-fill", "x"});
  const std::string card = tk_.child_of(outer);
  tk_.call({"frame", card, "-bg", C_CARD, "-padx", "12", "-pady", "10"});
  tk_.call({"pack", card, "-fill", "x"});
  auto separator = [&] {
    const std::string line = tk_.child_of(card);
    tk_.call({"frame", line, "-height", "1", "-bg", C_BORDER});
    tk_.call({"pack", line, "-fill", "x", "-pady", "8"});
  };
  auto set_row = [&](const std::string& dot, const std::string& label, const char* text) {
    _dot_set(dot, C_GRAY);
    tk_.call({label, "configure", "-text", text, "-fg", C_DIM});
  };
  std::tie(_server_dot, _server_lbl) = _status_row(card, "Server");
  set_row(_server_dot, _server_lbl, "Starting\u2026");
  separator();
  std::tie(_roblox_dot, _roblox_lbl) = _status_row(card, "Roblox Account");
  set_row(_roblox_dot, _roblox_lbl, "Not Connected");
  separator();
  std::tie(_activity_dot, _activity_lbl) = _status_row(card, "Activity");
  set_row(_activity_dot, _activity_lbl, "Idle");
}

std::pair<std::string, std::string> BridgeGUI::_status_row(const std::string& parent, const std::string& caption) {
  const std::string row = tk_.child_of(parent);
  tk_.call({"frame", row, "-bg", C_CARD});
  tk_.call({"pack", row, "-fill", "x"});
  const std::string caption_lbl = tk_.child_of(row);
  tk_.call({"label", caption_lbl, "-text", caption, "-font", font(10), "-fg", C_DIM, "-bg", C_CARD});
  tk_.call({"pack", caption_lbl, "-side", "left"});
  const std::string dot = tk_.child_of(row);
  tk_.call({"canvas", dot, "-width", "8", "-height", "8", "-bg", C_CARD, "-highlightthickness", "0"});
  tk_.call({"pack", dot, "-side", "right"});
  const std::string value = tk_.child_of(row);
  tk_.call({"label", value, "-text", "", "-font", font(10, "bold"), "-fg", C_TEXT, "-bg", C_CARD});
  tk_.call({"pack", value, "-side", "right", "-padx", TkCalls::list({"0", "8"})});
  return {dot, value};
}

void BridgeGUI::_build_footer() {
  const std::string band = tk_.child_of(root_);
  tk_.call({"frame", band, "-bg", C_CARD, "-pady", "8"});
  tk_.call({"pack", band, "-side", "bottom", "-fill", "x"});
  const std::string label = tk_.child_of(band);
  tk_.call({"label", label, "-text", "Open Ondrix Workspace to start", "-font", font(8), "-fg", C_DIM, "-bg", C_CARD});
  tk_.call({"pack", label});
}

void BridgeGUI::_dot_set(const std::string& canvas, const std::string& colour) {
  tk_.try_call({canvas, "delete", "all"});
  tk_.try_call({canvas, "create", "oval", "1", "1", "7", "7", "-fill", colour, "-outline", ""});
}

void BridgeGUI::_set_server_ok() {
  _dot_set(_server_dot, C_LIME);
  tk_.try_call({_server_lbl, "configure", "-text", "Running", "-fg", C_LIME});
}

void BridgeGUI::_set_server_error(const std::string& text) {
  _dot_set(_server_dot, C_PINK);
  tk_.try_call({_server_lbl, "configure", "-text", text, "-fg", C_PINK});
}

void BridgeGUI::_on_duplicate() {
  _set_server_error("Already Running");
  seams_.show_warning(tk_, "Already Running",
                      "Ondrix Roblox Bridge is already running on port " + std::to_string(port) +
                          ".\n\nOnly one instance can run at a time.\nThis window will stay open but the server is inactive.");
}

void BridgeGUI::_on_close() { tk_.try_call({"destroy", root_}); }

void BridgeGUI::post(std::function<void()> task) { tk_.post_from_any_thread(std::move(task)); }

void BridgeGUI::post_upload_event() {
  post([this] { _on_upload_event(); });
}

void BridgeGUI::post_bring_to_front() {
  post([this] {
    tk_.try_call({"wm", "deiconify", root_});
    tk_.try_call({"raise", root_});
    tk_.try_call({"focus", "-force", root_});
  });
}

void BridgeGUI::_run_server() {
  if (port_answers(static_cast<unsigned short>(port))) {
    post([this] { _on_duplicate(); });
    return;
  }
  post([this] { _set_server_ok(); });
  try {
    run_service(state_, app_, static_cast<unsigned short>(port));
  } catch (const boost::system::system_error& e) {
    state_.log("Error while attempting to bind on address 127.0.0.1:" + std::to_string(port) + ": " + e.code().message());
    post([this] { _on_duplicate(); });
  } catch (const std::exception& e) {
    state_.log(std::string("Server error: ") + e.what());
    post([this] { _set_server_error("Error"); });
  }
}

void BridgeGUI::start() {
  // Everything printed from now on also reaches the activity feed.
  original_stdout_ = std::cout.rdbuf();
  tee_ = std::make_unique<StdoutToQueue>(_q, original_stdout_);
  std::cout.rdbuf(tee_.get());
  service_thread_ = std::thread([this] { _run_server(); });
  tk_.after(80, [this] { _flush_queue(); });
  tk_.after(100, [this] { _update_hist_count(); });
  tk_.after(2500, [this] { _poll_roblox(); });
}

void BridgeGUI::_set_activity(const std::string& text, const std::string& colour) {
  _dot_set(_activity_dot, colour);
  tk_.try_call({_activity_lbl, "configure", "-text", text, "-fg", colour});
}

void BridgeGUI::_arm_idle(int ms) {
  // Never cancelled: each fires at its time, whatever the row shows by then.
  tk_.after(ms, [this] { _set_activity("Idle", C_DIM); });
}

void BridgeGUI::_flush_queue() {
  while (auto entry = _q.try_pop()) {
    const auto change = activity_for_entry(*entry);
    if (!change) continue;
    _set_activity(change->text, change->colour);
    if (change->idle_after_ms > 0) _arm_idle(change->idle_after_ms);
  }
  tk_.after(80, [this] { _flush_queue(); });
}

void BridgeGUI::_poll_roblox() {
  const auto tokens = state_.user_tokens.snapshot();
  const bool connected = tokens && !tokens->access_token.empty();
  if (connected) {
    const std::string user = tokens->user_info ? tokens->user_info->username : "";
    _dot_set(_roblox_dot, C_LIME);
    tk_.try_call({_roblox_lbl, "configure", "-text", user.empty() ? "Connected" : user, "-fg", C_LIME});
  } else {
    _dot_set(_roblox_dot, C_GRAY);
    tk_.try_call({_roblox_lbl, "configure", "-text", "Not Connected", "-fg", C_DIM});
  }
  tk_.after(2500, [this] { _poll_roblox(); });
}

void BridgeGUI::run() {
  start();
  // The service thread must not keep the process alive.
  service_thread_.detach();
  Tk_MainLoop();
}

}  // namespace bridge
