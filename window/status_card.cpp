#include "window/status_card.hpp"

#include "server/account/token_store.hpp"
#include "window/activity_feed.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"
#include "window/widgets.hpp"

namespace bridge {
using namespace theme;

StatusCard::StatusCard(TkCalls& tk, const std::string& parent, TimerSource after) : tk_(tk), after_(std::move(after)) {
  const std::string outer = TkCalls::named_child(parent, "status");
  tk_.call({"frame", outer, "-bg", C_BG, "-padx", "12", "-pady", "8"});
  tk_.call({"pack", outer, "-side", "top", "-fill", "x"});
  card_ = TkCalls::named_child(outer, "card");
  tk_.call({"frame", card_, "-bg", C_CARD, "-padx", "12", "-pady", "10"});
  tk_.call({"pack", card_, "-fill", "x"});
  server_ = add_row("server", "Server");
  set_row(server_, "Starting\u2026", C_DIM, C_GRAY);
  add_separator();
  account_ = add_row("account", "Roblox Account");
  set_row(account_, "Not Connected", C_DIM, C_GRAY);
  add_separator();
  activity_ = add_row("activity", "Activity");
  set_row(activity_, "Idle", C_DIM, C_GRAY);
}

StatusCard::Row StatusCard::add_row(const std::string& name, const std::string& caption) {
  const std::string row = TkCalls::named_child(card_, name);
  tk_.call({"frame", row, "-bg", C_CARD});
  tk_.call({"pack", row, "-fill", "x"});
  const std::string caption_label = TkCalls::named_child(row, "caption");
  tk_.call({"label", caption_label, "-text", caption, "-font", ui_font(10), "-fg", C_DIM, "-bg", C_CARD});
  tk_.call({"pack", caption_label, "-side", "left"});
  const std::string dot = TkCalls::named_child(row, "dot");
  tk_.call({"canvas", dot, "-width", "8", "-height", "8", "-bg", C_CARD, "-highlightthickness", "0"});
  tk_.call({"pack", dot, "-side", "right"});
  const std::string value = TkCalls::named_child(row, "value");
  tk_.call({"label", value, "-text", "", "-font", ui_font(10, "bold"), "-fg", C_TEXT, "-bg", C_CARD});
  tk_.call({"pack", value, "-side", "right", "-padx", TkCalls::list({"0", "8"})});
  return {dot, value};
}

void StatusCard::add_separator() {
  const std::string line = tk_.child_of(card_);
  tk_.call({"frame", line, "-height", "1", "-bg", C_BORDER});
  tk_.call({"pack", line, "-fill", "x", "-pady", "8"});
}

void StatusCard::set_row(const Row& row, const std::string& text, const std::string& colour,
                         const std::string& dot_colour) {
  draw_dot(tk_, row.dot, dot_colour);
  tk_.try_call({row.value, "configure", "-text", text, "-fg", colour});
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

void StatusCard::show_activity(const ActivityChange& change) {
  set_row(activity_, change.text, change.colour, change.colour);
  if (change.idle_after_ms > 0)
    after_(change.idle_after_ms, [this] { set_row(activity_, "Idle", C_DIM, C_DIM); });
}

}  // namespace bridge
