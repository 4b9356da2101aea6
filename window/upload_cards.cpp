#include "window/upload_cards.hpp"

#include <algorithm>

#include "server/account/token_store.hpp"
#include "server/upload/session_upload_ids.hpp"
#include "window/card_text.hpp"
#include "window/keyboard_focus.hpp"
#include "window/text_fit.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"
#include "window/widgets.hpp"

namespace bridge {
using namespace theme;
using nlohmann::ordered_json;

namespace {

constexpr const char* SEPARATOR_MARK = "\u2502";

}  // namespace

bool card_can_be_removed(const std::string& status, const std::string& id, bool started_this_run,
                         bool another_copy_runs) {
  if (status == "completed" || status == "failed") return true;
  return status == "processing" && !id.empty() && !started_this_run && !another_copy_runs;
}

UploadCards::UploadCards(TkCalls& tk, TextFit& fit, const TokenStore& tokens, const SessionUploadIds& this_run,
                         const GuiSeams& seams, TimerSource after, RemoveRecord remove)
    : tk_(tk),
      fit_(fit),
      tokens_(tokens),
      this_run_(this_run),
      seams_(seams),
      after_(std::move(after)),
      remove_(std::move(remove)),
      actions_(tk) {}

int UploadCards::needed_width() {
  auto measure = [&](const std::string& font, const std::string& text) {
    return std::stoi(tk_.call({"font", "measure", font, text}));
  };
  const int around = label_frame_width(tk_) + 2 * focus_ring_width(tk_);
  auto links = [&](int size, const std::string& separator) {
    int width = 0;
    for (const char* caption : {"Creator Hub", "Open in Studio", "Copy Asset ID"})
      width += measure(ui_font(tk_, size, "underline"), caption) + around;
    return width + 2 * (measure(ui_font(tk_, size), separator) + around);
  };
  // Outer and card padding around each link row; the history card's row also holds the delete mark.
  const int latest = tk_.px(2 * 12 + 2 * 12) + links(9, std::string("    ") + SEPARATOR_MARK + "    ");
  const int history = tk_.px(2 * 12 + 2 * 8) + links(8, std::string("  ") + SEPARATOR_MARK + "  ") +
                      measure(ui_font(tk_, 9), " \u2715 ") + around;
  return std::max(latest, history);
}

void UploadCards::destroy_card(const std::string& card) {
  tk_.try_call({"destroy", card});
  actions_.forget(card);
}

void UploadCards::build_links(const std::string& card, const std::string& row, const ordered_json& record, int size,
                              const std::string& separator) {
  const std::string asset_url = record_text_or(record, "assetUrl", "");
  const std::string asset_id = record_text_or(record, "assetId", "");
  auto link = [&](const char* name, const std::string& caption) {
    const std::string path =
        make_label(tk_, TkCalls::named_child(row, name), caption, ui_font(tk_, size, "underline"), C_LIME, C_CARD);
    tk_.call({path, "configure", "-cursor", "hand2"});
    tk_.call({"pack", path, "-side", "left"});
    return path;
  };
  auto separate = [&](const char* name) {
    const std::string path =
        make_label(tk_, TkCalls::named_child(row, name), separator, ui_font(tk_, size), C_BORDER, C_CARD);
    tk_.call({"pack", path, "-side", "left"});
  };
  if (!asset_url.empty()) {
    const std::string hub = link("hub", "Creator Hub");
    bind_action(tk_, hub,
                actions_.bind_script(card, [this, record, asset_url] { check_account_and_open(record, asset_url); }),
                C_CARD);
  }
  if (!asset_id.empty()) {
    separate("sep1");
    const std::string studio = link("studio", "Open in Studio");
    bind_action(tk_, studio,
                actions_.bind_script(card,
                                     [this, record, asset_id] {
                                       check_account_and_open(record, roblox_studio_url(asset_id, seams_.now_ms()));
                                     }),
                C_CARD);
    separate("sep2");
    const std::string copy = link("copy", "Copy Asset ID");
    bind_action(tk_, copy, actions_.bind_script(card, [this, asset_id, copy] { copy_asset_id(asset_id, copy); }),
                C_CARD);
  }
}

void UploadCards::build_latest_card(const std::string& card, const ordered_json& record) {
  const std::string status = record_text_or(record, "status", "");
  const bool completed = status == "completed";
  const std::string colour = completed ? C_LIME : C_PINK;

  tk_.call({"frame", card, "-bg", C_CARD, "-padx", tk_.px_text(12), "-pady", tk_.px_text(10)});
  tk_.call({"pack", card, "-fill", "x"});

  const std::string row1 = TkCalls::named_child(card, "row1");
  tk_.call({"frame", row1, "-bg", C_CARD});
  tk_.call({"pack", row1, "-fill", "x"});
  tk_.call({"pack",
            make_label(tk_, TkCalls::named_child(row1, "icon"), completed ? "\u2713" : "\u2717",
                       ui_font(tk_, 13, "bold"), colour, C_CARD),
            "-side", "left"});
  const std::string name =
      make_label(tk_, TkCalls::named_child(row1, "name"), "", ui_font(tk_, 10, "bold"), C_TEXT, C_CARD);
  tk_.call({name, "configure", "-anchor", "w"});
  tk_.call({"pack", name, "-side", "left", "-fill", "x"});
  fit_.set(name, "  " + record_text_or(record, "displayName", "Unknown"));

  std::string subtitle = moderation_word(record).value_or(completed ? "Upload Complete" : "Upload Failed");
  if (const std::string user = record_text_or(record, "robloxUsername", ""); !user.empty())
    subtitle += "  \u00B7  " + user;
  const std::string sub = make_label(tk_, TkCalls::named_child(card, "subtitle"), "", ui_font(tk_, 9), colour, C_CARD);
  tk_.call({sub, "configure", "-anchor", "w"});
  tk_.call({"pack", sub, "-anchor", "w", "-pady", tk_.px_pair(2, 0)});
  fit_.set(sub, subtitle);
  add_preparation_line(card, record, 8);

  if (completed) {
    const std::string row3 = TkCalls::named_child(card, "row3");
    tk_.call({"frame", row3, "-bg", C_CARD});
    tk_.call({"pack", row3, "-fill", "x", "-pady", tk_.px_pair(8, 0)});
    build_links(card, row3, record, 9, std::string("    ") + SEPARATOR_MARK + "    ");
  } else if (status == "failed") {
    const std::string whole = record_text_or(record, "error", "Unknown error");
    const std::string error =
        make_label(tk_, TkCalls::named_child(card, "error"), shorten(whole, 80, 78), ui_font(tk_, 8), C_PINK, C_CARD);
    tk_.call({error, "configure", "-anchor", "w", "-justify", "left", "-wraplength", tk_.px_text(260)});
    tk_.call({"pack", error, "-fill", "x", "-anchor", "w", "-pady", tk_.px_pair(2, 0)});
    fit_.wrap_to_parent(error);
    fit_.tooltip(error, whole);
  }
}

void UploadCards::build_history_card(const std::string& card, const ordered_json& record) {
  const std::string status = record_text_or(record, "status", "processing");
  const bool completed = status == "completed";
  const bool failed = status == "failed";
  const std::string colour = completed ? C_LIME : failed ? C_PINK : C_DIM;

  tk_.call({"frame", card, "-bg", C_CARD, "-padx", tk_.px_text(8), "-pady", tk_.px_text(8)});

  const std::string row1 = TkCalls::named_child(card, "row1");
  tk_.call({"frame", row1, "-bg", C_CARD});
  tk_.call({"pack", row1, "-fill", "x"});
  const std::string name =
      make_label(tk_, TkCalls::named_child(row1, "name"), "", ui_font(tk_, 9, "bold"), C_TEXT, C_CARD);
  tk_.call({name, "configure", "-anchor", "w"});
  tk_.call({"pack", name, "-side", "left", "-fill", "x", "-expand", "1"});
  const std::string badge = TkCalls::named_child(row1, "badge");
  tk_.call({"frame", badge, "-bg", C_CARD});
  tk_.call({"pack", badge, "-side", "right", "-before", name});  // the badge keeps its room
  const std::string dot = make_dot_canvas(tk_, TkCalls::named_child(badge, "dot"), C_CARD);
  tk_.call({"pack", dot, "-side", "left", "-padx", tk_.px_pair(0, 4)});
  draw_dot(tk_, dot, colour);
  tk_.call({"pack",
            make_label(tk_, TkCalls::named_child(badge, "text"),
                       moderation_word(record).value_or(completed ? "Done"
                                                        : failed  ? "Failed"
                                                                  : "Uploading"),
                       ui_font(tk_, 8), colour, C_CARD),
            "-side", "left"});
  const std::string whole_name = record_text_or(record, "displayName", "Unknown");
  fit_.set(name, shorten(whole_name, 28, 26), whole_name);

  std::string time_line = card_time_text(record_text_or(record, "createdAt", ""));
  if (const std::string user = record_text_or(record, "robloxUsername", ""); !user.empty())
    time_line += "  \u00B7  " + user;
  const std::string time = make_label(tk_, TkCalls::named_child(card, "time"), "", ui_font(tk_, 8), C_DIM, C_CARD);
  tk_.call({time, "configure", "-anchor", "w"});
  tk_.call({"pack", time, "-fill", "x"});
  fit_.set(time, time_line);
  add_preparation_line(card, record, 8);
  build_history_row3(card, record, status);
}

void UploadCards::add_preparation_line(const std::string& card, const ordered_json& record, int size) {
  const auto prepared = preparation_of(record);
  if (!prepared) return;
  const std::string line =
      make_label(tk_, TkCalls::named_child(card, "prepared"), "", ui_font(tk_, size), C_DIM, C_CARD);
  tk_.call({line, "configure", "-anchor", "w"});
  tk_.call({"pack", line, "-fill", "x", "-anchor", "w"});
  fit_.set(line, prepared->summary, prepared->detail);  // the detail on hover
}

void UploadCards::build_history_row3(const std::string& card, const ordered_json& record, const std::string& status) {
  const bool completed = status == "completed";
  const bool failed = status == "failed";
  const std::string row3 = TkCalls::named_child(card, "row3");
  tk_.call({"frame", row3, "-bg", C_CARD});
  tk_.call({"pack", row3, "-fill", "x", "-pady", tk_.px_pair(4, 0)});
  std::string error;
  if (completed) {
    build_links(card, row3, record, 8, std::string("  ") + SEPARATOR_MARK + "  ");
  } else if (failed) {
    error = make_label(tk_, TkCalls::named_child(row3, "error"), "", ui_font(tk_, 8), C_PINK, C_CARD);
    tk_.call({error, "configure", "-anchor", "w"});
    tk_.call({"pack", error, "-side", "left", "-fill", "x", "-expand", "1"});
  } else {
    const std::string uploading =
        make_label(tk_, TkCalls::named_child(row3, "uploading"), "Uploading\u2026", ui_font(tk_, 8), C_DIM, C_CARD);
    tk_.call({uploading, "configure", "-anchor", "w"});
    tk_.call({"pack", uploading, "-side", "left"});
  }
  const std::string id = record_text_or(record, "id", "");
  // The record's own status: a card without one shows as uploading but is no leftover.
  if (card_can_be_removed(record_text_or(record, "status", ""), id, this_run_.contains(id), another_copy_runs_)) {
    const std::string remove =
        make_label(tk_, TkCalls::named_child(row3, "delete"), " \u2715 ", ui_font(tk_, 9), C_DIM, C_CARD);
    tk_.call({remove, "configure", "-cursor", "hand2"});
    // Packed before the links or the error, so that it keeps its room.
    const auto first = TkCalls::split_list(tk_.call({"pack", "slaves", row3}));
    if (first.empty()) {
      tk_.call({"pack", remove, "-side", "right"});
    } else {
      tk_.call({"pack", remove, "-side", "right", "-before", first.front()});
    }
    bind_action(tk_, remove, actions_.bind_script(card, [this, id] { remove_(id); }), C_CARD);
  }
  if (!error.empty()) {
    const std::string whole = record_text_or(record, "error", "Unknown error");
    fit_.set(error, shorten(whole, 60, 58), whole);
  }
}

void UploadCards::check_account_and_open(const ordered_json& record, const std::string& url) {
  const auto tokens = tokens_.snapshot();
  const std::string current = tokens && tokens->user_info ? tokens->user_info->username : "";
  const std::string owner = record_text_or(record, "robloxUsername", "");
  if (current.empty()) {
    seams_.show_warning(tk_, "Not Connected",
                        "You are not connected to Roblox.\n\nPlease connect your Roblox account first.");
    return;
  }
  if (!owner.empty() && owner != current) {
    seams_.show_warning(tk_, "Account Mismatch",
                        "This asset belongs to \"" + owner + "\",\nbut you are logged in as \"" + current +
                            "\".\n\nPlease switch to the correct account.");
    return;
  }
  seams_.open_url(url);
}

void UploadCards::copy_asset_id(const std::string& asset_id, const std::string& link_label) {
  tk_.try_call({"clipboard", "clear"});
  tk_.try_call({"clipboard", "append", "--", asset_id});
  tk_.try_call({link_label, "configure", "-text", "Copied!"});
  // The card may be rebuilt meanwhile: then the label is gone and nothing happens.
  after_(1500, [this, link_label] {
    if (tk_.try_call({"winfo", "exists", link_label}) == "1")
      tk_.try_call({link_label, "configure", "-text", "Copy Asset ID"});
  });
}

}  // namespace bridge
