#include "window/bridge_gui.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "server/account/token_store.hpp"
#include "server/history/upload_history.hpp"
#include "server/log_text.hpp"
#include "server/platform/program_files.hpp"
#include "server/platform/url_opener.hpp"
#include "server/platform/user_folders.hpp"
#include "server/service_runner.hpp"
#include "server/settings.hpp"
#include "window/desktop_identity.hpp"
#include "window/dpi_awareness.hpp"
#include "window/icon_file.hpp"
#include "window/setup_state.hpp"
#include "window/theme.hpp"
#include "window/widgets.hpp"
#include "window/window_sizes.hpp"

namespace bridge {
using namespace theme;

namespace {

// The window's class, by which task bars group its windows.
constexpr const char* WINDOW_CLASS = "OndrixRobloxBridge";
// How often a closed window looks whether the asset creations it waits for are done.
constexpr int CLOSE_CHECK_MS = 50;
// How often the window looks at the account and for a history file another copy saved.
// One timer for both: at rest each wake-up of the window thread also wakes Tcl's
// notifier thread two or three times.
constexpr int LOOK_AROUND_MS = 2500;

std::int64_t steady_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

GuiSeams default_gui_seams() {
  GuiSeams seams;
  seams.show_warning = [](TkCalls& tk, const std::string& title, const std::string& message) {
    tk.try_call(
        {"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title, "-message", message});
  };
  seams.ask_yes_no = [](TkCalls& tk, const std::string& title, const std::string& message) {
    // No is the default: Return must not wipe the history.
    return tk.try_call({"tk_messageBox", "-parent", ".", "-icon", "question", "-type", "yesno", "-default", "no",
                        "-title", title, "-message", message}) == "yes";
  };
  seams.show_error = [](TkCalls& tk, const std::string& title, const std::string& message) {
    tk.try_call(
        {"tk_messageBox", "-parent", ".", "-icon", "error", "-type", "ok", "-title", title, "-message", message});
  };
  seams.open_url = open_url_with_system;
  seams.attention = ask_attention_of_system;
  seams.now_ms = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  seams.steady_ms = steady_clock_ms;
  return seams;
}

BridgeGUI::BridgeGUI(GuiServices services, int port, GuiSeams seams)
    : services_(services),
      port_(port),
      seams_(std::move(seams)),
      tk_(WINDOW_CLASS),
      fit_(tk_, [this](int ms, std::function<void()> task) { after_(ms, std::move(task)); }),
      drain_(feed_, {.post = [this](std::function<void()> task) { post(std::move(task)); },
                     .after = [this](int ms, std::function<void()> task) { after_(ms, std::move(task)); },
                     .now_ms = [this] { return seams_.steady_ms(); },
                     .show = [this](const std::vector<std::string>& lines) { show_feed_lines(lines); }}),
      service_(services.runner, services.log, port,
               {.running = [this] { post([this] { on_service_running(); }); },
                .duplicate = [this] { post([this] { on_duplicate(); }); },
                .port_taken = [this] { post([this] { on_port_taken(); }); },
                .failed = [this](const std::string& text) { post([this, text] { status_->show_server_error(text); }); },
                .waiting = [this] { post([this] { on_waiting_for_port(); }); }},
               std::chrono::milliseconds(seams_.port_watch_ms)) {
  after_ = seams_.after ? seams_.after
                        : TimerSource([this](int ms, std::function<void()> task) { tk_.after(ms, std::move(task)); });
  if (!seams_.steady_ms) seams_.steady_ms = steady_clock_ms;
  services_.window_link.attach(this);
  tk_.on_callback_error([this](const std::string& message) { services_.log("[Window] " + log_text(message)); });
  tk_.call({"wm", "withdraw", root_});
  build_window();
  tk_.call({"update", "idletasks"});
  tk_.call({"wm", "deiconify", root_});
  tk_.call({"update", "idletasks"});  // maps the window: its wrapper exists from then on
  tell_window_manager_the_pid(tk_);
}

BridgeGUI::~BridgeGUI() {
  // Only tests get here: the program ends with the window, without stopping the service.
  services_.window_link.detach();
  if (tee_) std::cout.rdbuf(original_stdout_);
  service_.stop();
}

void BridgeGUI::build_window() {
  declare_dpi_awareness();
  tk_.call({"wm", "title", root_, "Ondrix Roblox Bridge"});
  const int screen_w = std::stoi(tk_.call({"winfo", "screenwidth", root_}));
  const int screen_h = std::stoi(tk_.call({"winfo", "screenheight", root_}));
  WindowSizes sizes =
      scaled_sizes(window_sizes_for_screen(screen_w, screen_h), tk_.px(1000) / 1000.0, screen_w, screen_h);
  tk_.call({"wm", "resizable", root_, "1", "1"});
  tk_.call({root_, "configure", "-bg", C_BG});
  set_window_icon(tk_, root_, program_folder() / "icon.ico");
  tk_.call({"wm", "protocol", root_, "WM_DELETE_WINDOW", tk_.command([this] { on_close(); })});

  build_header();
  status_.emplace(tk_, fit_, root_, after_);
  history_.emplace(tk_, fit_, root_,
                   HistoryPanel::Sources{services_.history, services_.session_ids, services_.tokens, services_.log},
                   seams_, after_, sizes);
  build_footer();
  show_setup_state();
  build_keyboard();
  attention_.emplace(tk_, root_, seams_.attention);
  status_->on_height_change([this] { history_->fit_height(); });
  // The table's width is the least; the window is wider where the content needs it.
  sizes.width = std::min(screen_w, std::max({sizes.width, status_->needed_width(), history_->needed_width()}));
  history_->set_min_width(sizes.width);
  // Never so narrow that the header's title runs over itself.
  tk_.call({"update", "idletasks"});
  const int header = std::stoi(tk_.call({"winfo", "reqwidth", TkCalls::named_child(root_, "header")}));
  tk_.call({"wm", "minsize", root_, std::to_string(std::max(tk_.px(200), header)), tk_.px_text(250)});
  tk_.call(
      {"wm", "geometry", root_, std::to_string(sizes.width) + "x" + std::to_string(sizes.collapsed_height) + "+50+50"});
}

std::filesystem::path BridgeGUI::settings_file() const {
  return seams_.settings_file.empty() ? settings_file_to_edit(program_folder()) : seams_.settings_file;
}

void BridgeGUI::show_setup_state() {
  const auto need = setup_need(services_.settings, settings_file());
  if (!need) return;
  status_->show_not_set_up(not_set_up_tooltip(*need), [this] { open_settings_folder(); });
}

void BridgeGUI::open_settings_folder() {
  const auto file = settings_file();
  if (const std::string failure = prepare_settings_file(file); !failure.empty()) {
    services_.log("[Window] " + log_text(utf8_of(file)) + " could not be prepared: " + log_text(failure));
    seams_.show_error(tk_, "Settings Folder",
                      "The settings file could not be created:\n" + utf8_of(file) + "\n\n" + failure);
    return;
  }
  seams_.open_url(utf8_of(file.parent_path()));
}

void BridgeGUI::build_keyboard() {
  keys_.emplace(
      tk_, root_,
      [this] {
        std::vector<std::string> order = status_->actions();
        for (auto& action : history_->actions()) order.push_back(std::move(action));
        return order;
      },
      [this](const std::string& widget) { history_->reveal(widget); },
      [this] {
        if (history_->expanded()) history_->toggle();
      });
}

void BridgeGUI::build_header() {
  const std::string band = TkCalls::named_child(root_, "header");
  tk_.call({"frame", band, "-bg", C_CARD, "-pady", tk_.px_text(12)});
  tk_.call({"pack", band, "-side", "top", "-fill", "x"});
  const std::string row = TkCalls::named_child(band, "title");
  tk_.call({"frame", row, "-bg", C_CARD});
  tk_.call({"pack", row});
  tk_.call({"pack",
            make_label(tk_, TkCalls::named_child(row, "ondrix"), "Ondrix", ui_font(tk_, 14, "bold"), C_LIME, C_CARD),
            "-side", "left"});
  // One word space between the two words, at every scaling: the labels' own padding
  // is part of it.
  const std::string font = ui_font(tk_, 14, "bold");
  const int gap = std::max(0, std::stoi(tk_.call({"font", "measure", font, " "})) - label_frame_width(tk_));
  tk_.call({"pack", make_label(tk_, TkCalls::named_child(row, "bridge"), "Roblox Bridge", font, C_TEXT, C_CARD),
            "-side", "left", "-padx", TkCalls::list({std::to_string(gap), "0"})});
}

void BridgeGUI::build_footer() {
  const std::string band = TkCalls::named_child(root_, "footer");
  tk_.call({"frame", band, "-bg", C_CARD, "-pady", tk_.px_text(8)});
  tk_.call({"pack", band, "-side", "bottom", "-fill", "x"});
  tk_.call({"pack", make_label(tk_, TkCalls::named_child(band, "text"), "Open Ondrix Workspace to start",
                               ui_font(tk_, 8), C_DIM, C_CARD)});
}

void BridgeGUI::on_duplicate() {
  status_->show_server_error("Already Running");
  another_copy_runs_ = true;
  if (history_) history_->another_copy_runs();
  // Above the running copy's window, which has just come forward, so the box is seen.
  tk_.try_call({"raise", "."});
  seams_.show_warning(tk_, "Already Running",
                      "Ondrix Roblox Bridge is already running on port " + std::to_string(port_) +
                          ".\n\nOnly one instance can run at a time.\nThis window will stay open and take over "
                          "when the other one is closed.");
}

void BridgeGUI::on_waiting_for_port() {
  status_->show_server_error("Already Running");
  another_copy_runs_ = true;
  history_->another_copy_runs();
}

void BridgeGUI::on_service_running() {
  status_->show_server_running();
  if (!another_copy_runs_) return;
  // The other copy ended: this one serves now, and its uploads in progress are leftovers.
  another_copy_runs_ = false;
  history_->another_copy_runs(false);
}

void BridgeGUI::on_port_taken() {
  const std::string port = std::to_string(port_);
  status_->show_server_error("Port " + port + ": Other Program");
  seams_.show_warning(tk_, "Port In Use",
                      "Port " + port + " is used by another program, so Ondrix Roblox Bridge cannot start.\n\n" +
                          "Close that program and start the bridge again.\nThis window will stay open but the "
                          "server is inactive.");
}

void BridgeGUI::post(std::function<void()> task) { tk_.post_from_any_thread(std::move(task)); }

void BridgeGUI::post_upload_event() {
  // A burst of events leaves one task, which reads the store as it is by then.
  if (upload_event_pending_.exchange(true)) return;
  post([this] {
    upload_event_pending_ = false;
    on_upload_event();
  });
}

void BridgeGUI::post_upload_started(const std::string& display_name) {
  post([this, display_name] { status_->show_activity(uploading_activity(display_name)); });
}

void BridgeGUI::post_import_failed() {
  // The import's start line entered the feed before this was posted: taken in first,
  // it cannot overwrite the failure at a later drain.
  post([this] {
    drain_.drain_now();
    status_->show_activity(upload_failed_activity());
    attention_->upload_ended();
  });
}

void BridgeGUI::post_bring_to_front() {
  post([this] {
    if (closing_) return;  // closed, and only waiting for Roblox
    tk_.try_call({"wm", "deiconify", root_});
    tk_.try_call({"raise", root_});
    tk_.try_call({"focus", "-force", root_});
  });
}

void BridgeGUI::post_history_not_saved() {
  post([this] { status_->show_activity({"History Not Saved", C_PINK, 8000}); });
}

void BridgeGUI::post_transfer_progress(TransferProgress progress) {
  std::lock_guard lock(progress_mutex_);
  const bool task_waiting = pending_progress_.has_value();
  pending_progress_ = progress;
  if (!task_waiting) post([this] { show_pending_progress(); });
}

void BridgeGUI::show_pending_progress() {
  std::optional<TransferProgress> progress;
  {
    std::lock_guard lock(progress_mutex_);
    progress.swap(pending_progress_);
  }
  if (!progress) return;
  status_->show_progress(*progress);
  history_->fit_height();  // the bar takes a line of its own
}

void BridgeGUI::on_upload_event() {
  const auto records = services_.history.get_all();
  history_->refresh(records);
  if (!newly_finished(records, services_.session_ids, told_finished_).empty()) attention_->upload_ended();
  if (records.empty()) return;
  if (const auto change = activity_for_newest_record(records.front())) status_->show_activity(*change);
}

void BridgeGUI::start() {
  // Everything printed from now on also reaches the activity feed.
  original_stdout_ = std::cout.rdbuf();
  tee_ = std::make_unique<StdoutToQueue>(feed_, original_stdout_);
  std::cout.rdbuf(tee_.get());
  service_.start();
  after_(100, [this] { history_->update_count(); });
  after_(LOOK_AROUND_MS, [this] { look_around(); });
}

void BridgeGUI::show_feed_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (const auto change = activity_for_entry(line)) status_->show_activity(*change);
}

void BridgeGUI::look_around() {
  refresh_account();
  follow_history();
  after_(LOOK_AROUND_MS, [this] { look_around(); });
}

void BridgeGUI::refresh_account() {
  // Not set up stays so: the settings are read once, at start.
  if (!status_->not_set_up()) status_->show_account(services_.tokens.snapshot());
}

// Another copy of the program may save the history too: its changes show within about
// two looks (one to notice the file, one to draw what the store read from it).
void BridgeGUI::follow_history() { history_->follow_store(); }

// The close looks immediate: the window goes at once. An asset creation on the wire
// is waited for (it ends within its own time-outs), so that the asset Roblox makes
// gets its record; then the window is destroyed and the program ends.
void BridgeGUI::on_close() {
  closing_ = true;
  tk_.try_call({"wm", "withdraw", root_});
  end_when_no_creation();
}

void BridgeGUI::end_when_no_creation() {
  if (services_.runner.creations_on_the_wire() == 0) {
    tk_.try_call({"destroy", root_});
    return;
  }
  after_(CLOSE_CHECK_MS, [this] { end_when_no_creation(); });
}

void BridgeGUI::run() {
  start();
  service_.detach();
  Tk_MainLoop();
}

}  // namespace bridge
