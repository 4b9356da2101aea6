#include "window/status_card.hpp"

#include <algorithm>

#include "server/account/token_store.hpp"
#include "server/window_port.hpp"
#include "window/activity_feed.hpp"
#include "window/keyboard_focus.hpp"
#include "window/text_fit.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"
#include "window/widgets.hpp"

namespace bridge {
using namespace theme;

namespace {

constexpr const char* PROGRESS_STYLE = "Bridge.Horizontal.TProgressbar";

}  // namespace

StatusCard::StatusCard(TkCalls& tk, TextFit& fit, const std::string& parent, TimerSource after)
    : tk_(tk), fit_(fit), after_(std::move(after)) {
  const std::string outer = TkCalls::named_child(parent, "status");
  tk_.call({"frame", outer, "-bg", C_BG, "-padx", tk_.px_text(12), "-pady", tk_.px_text(8)});
  tk_.call({"pack", outer, "-side", "top", "-fill", "x"});
  card_ = TkCalls::named_child(outer, "card");
  tk_.call({"frame", card_, "-bg", C_CARD, "-padx", tk_.px_text(12), "-pady", tk_.px_text(10)});
  tk_.call({"pack", card_, "-fill", "x"});
  server_ = add_row("server", "Server");
  set_row(server_, "Starting\u2026", C_DIM, C_GRAY);
  add_separator();
  account_ = add_row("account", "Roblox Account");
  set_row(account_, "Not Connected", C_DIM, C_GRAY);
  add_separator();
  activity_ = add_row("activity", "Activity");
  set_row(activity_, "Idle", C_DIM, C_GRAY);
  build_progress();
}

void StatusCard::build_progress() {
  // Native themes (Windows' vista and winnative) draw their own bar and ignore the
  // colours: there the style takes the trough and bar elements of the 'default' theme,
  // which honour them, as the X11 theme does.
  if (tk_.call({"ttk::style", "theme", "use"}) != "default") {
    const std::string elements = tk_.call({"ttk::style", "element", "names"});
    for (const char* element : {"trough", "pbar"}) {
      const std::string name = std::string("Bridge.") + element;
      if ((" " + elements + " ").find(" " + name + " ") == std::string::npos)
        tk_.call({"ttk::style", "element", "create", name, "from", "default", element});
    }
    tk_.call({"ttk::style", "layout", PROGRESS_STYLE,
              "Bridge.trough -sticky nswe -children {Bridge.pbar -side left -sticky ns}"});
  }
  tk_.call({"ttk::style", "configure", PROGRESS_STYLE, "-troughcolor", C_BORDER, "-background", C_LIME, "-borderwidth",
            "0", "-thickness", tk_.px_text(4), "-lightcolor", C_LIME, "-darkcolor", C_LIME, "-bordercolor", C_BORDER});
  // Packed right under the Activity row while a transfer runs.
  progress_row_ = TkCalls::named_child(card_, "progress");
  tk_.call({"frame", progress_row_, "-bg", C_CARD});
  progress_bar_ = TkCalls::named_child(progress_row_, "bar");
  tk_.call({"ttk::progressbar", progress_bar_, "-style", PROGRESS_STYLE, "-orient", "horizontal", "-maximum", "1000"});
  tk_.call({"pack", progress_bar_, "-fill", "x", "-pady", tk_.px_pair(6, 2)});
  progress_text_ = TkCalls::named_child(progress_row_, "text");
  tk_.call(
      {"label", progress_text_, "-text", "", "-font", ui_font(tk_, 8), "-fg", C_DIM, "-bg", C_CARD, "-anchor", "e"});
  tk_.call({"pack", progress_text_, "-fill", "x"});
}

StatusCard::Row StatusCard::add_row(const std::string& name, const std::string& caption) {
  const std::string row = TkCalls::named_child(card_, name);
  // Every row has room for the focus ring, which only an action shows: they line up.
  tk_.call({"frame", row, "-bg", C_CARD, "-highlightthickness", std::to_string(focus_ring_width(tk_)),
            "-highlightbackground", C_CARD, "-highlightcolor", C_CARD});
  tk_.call({"pack", row, "-fill", "x"});
  const std::string caption_label = TkCalls::named_child(row, "caption");
  tk_.call({"label", caption_label, "-text", caption, "-font", ui_font(tk_, 10), "-fg", C_DIM, "-bg", C_CARD});
  tk_.call({"pack", caption_label, "-side", "left"});
  const std::string dot = make_dot_canvas(tk_, TkCalls::named_child(row, "dot"), C_CARD);
  tk_.call({"pack", dot, "-side", "right"});
  const std::string value = TkCalls::named_child(row, "value");
  tk_.call(
      {"label", value, "-text", "", "-font", ui_font(tk_, 10, "bold"), "-fg", C_TEXT, "-bg", C_CARD, "-anchor", "e"});
  tk_.call({"pack", value, "-side", "right", "-padx", tk_.px_pair(0, 8)});
  return {dot, value, {}, {}, {}};
}

void StatusCard::add_separator() {
  const std::string line = tk_.child_of(card_);
  tk_.call({"frame", line, "-height", tk_.px_text(1), "-bg", C_BORDER});
  tk_.call({"pack", line, "-fill", "x", "-pady", tk_.px_text(8)});
}

void StatusCard::set_row(Row& row, const std::string& text, const std::string& colour, const std::string& dot_colour,
                         const std::string& tip) {
  if (row.dot_colour != dot_colour) draw_dot(tk_, row.dot, dot_colour);
  if (row.colour != colour) tk_.try_call({row.value, "configure", "-fg", colour});
  if (row.text != text || row.tip != tip) fit_.set(row.value, text, tip);
  row.text = text;
  row.colour = colour;
  row.dot_colour = dot_colour;
  row.tip = tip;
}

void StatusCard::show_server_running() { set_row(server_, "Running", C_LIME, C_LIME); }

void StatusCard::show_server_error(const std::string& text) { set_row(server_, text, C_PINK, C_PINK); }

void StatusCard::show_account(const std::optional<UserTokens>& tokens) {
  if (tokens && !tokens->access_token.empty()) {
    const std::string user = tokens->user_info ? tokens->user_info->username : "";
    set_row(account_, user.empty() ? "Connected" : user, C_LIME, C_LIME);
  } else {
    set_row(account_, "Not Connected", C_DIM, C_GRAY);
  }
}

void StatusCard::show_not_set_up(const std::string& tooltip, std::function<void()> open_settings) {
  not_set_up_ = true;
  set_row(account_, "Not Set Up", C_PINK, C_PINK);
  const std::string row = tk_.call({"winfo", "parent", account_.value});
  const std::string open = tk_.command(std::move(open_settings));
  bind_action(tk_, row, open, C_CARD);
  for (const auto& part : TkCalls::split_list(tk_.call({"winfo", "children", row}))) {
    tk_.call({part, "configure", "-cursor", "hand2"});
    tk_.call({"bind", part, "<Button-1>", open});
    if (tk_.call({"winfo", "class", part}) == "Label") fit_.tooltip(part, tooltip);
  }
  tk_.call({row, "configure", "-cursor", "hand2"});
}

std::vector<std::string> StatusCard::actions() const {
  if (!not_set_up_) return {};
  return {tk_.call({"winfo", "parent", account_.value})};
}

void StatusCard::show_activity(const ActivityChange& change) {
  set_row(activity_, change.text, change.colour, change.colour, change.tip);
  uploading_ = change.uploading || change.text.starts_with("Uploading");
  if (!uploading_) hide_progress();
  if (change.idle_after_ms > 0)
    after_(change.idle_after_ms, [this] {
      set_row(activity_, "Idle", C_DIM, C_DIM);
      uploading_ = false;
      hide_progress();
    });
}

void StatusCard::show_progress(const TransferProgress& progress) {
  if (!uploading_) return;
  // Once the model is sent whole, the wait is Roblox's: no bytes to count any more.
  const bool waiting = roblox_processing(progress);
  const std::string mode = progress.total > 0 && !waiting ? "determinate" : "indeterminate";
  if (mode != progress_mode_) {
    tk_.call({progress_bar_, "stop"});
    tk_.call({progress_bar_, "configure", "-mode", mode, "-value", "0"});
    if (mode == "indeterminate") tk_.call({progress_bar_, "start", "40"});
    const bool appears = progress_mode_.empty();
    if (appears)
      tk_.call({"pack", progress_row_, "-fill", "x", "-after", tk_.call({"winfo", "parent", activity_.value})});
    progress_mode_ = mode;
    if (appears && height_changed_) height_changed_();
  }
  if (mode == "determinate") {
    const auto done = std::min(progress.done, progress.total);
    tk_.call({progress_bar_, "configure", "-value", std::to_string(done * 1000 / progress.total)});
  }
  // The phase's name changes with the bar, so a bar that starts again never does so unsaid.
  fit_.set(progress_text_, transfer_phase_text(progress));
}

void StatusCard::hide_progress() {
  if (progress_mode_.empty()) return;
  tk_.try_call({progress_bar_, "stop"});
  tk_.try_call({"pack", "forget", progress_row_});
  progress_mode_.clear();
  if (height_changed_) height_changed_();
}

int StatusCard::needed_width() {
  auto measure = [&](const std::string& font, const char* text) {
    return std::stoi(tk_.call({"font", "measure", font, text}));
  };
  int value = 0;
  for (const char* text : {"Already Running", "Not Connected", "Upload Complete", "Starting\u2026"})
    value = std::max(value, measure(ui_font(tk_, 10, "bold"), text));
  const int caption = measure(ui_font(tk_, 10), "Roblox Account");
  // Outer and card padding, the gap before the dot, the dot, label borders and a small gap.
  return tk_.px(2 * 12 + 2 * 12 + 8 + 8 + 4 * 2 + 12) + 2 * focus_ring_width(tk_) + caption + value;
}

}  // namespace bridge
