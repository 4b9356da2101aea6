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

namespace {

constexpr const char* SEPARATOR_MARK = "\u2502";

}  // namespace

bool card_can_be_removed(std::optional<UploadStatus> status, const std::string& id, bool started_this_run,
                         bool another_copy_runs) {
  if (status && is_finished(*status)) return true;
  return status == UploadStatus::processing && !id.empty() && !started_this_run && !another_copy_runs;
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
  shown_.erase(card);
}

UploadCards::ShownCard& UploadCards::shown_card(const std::string& card, bool& fresh) {
  auto [it, added] = shown_.try_emplace(card);
  if (!added && tk_.call({"winfo", "exists", card}) != "1") {
    actions_.forget(card);
    it->second = ShownCard{};
    added = true;
  }
  fresh = added;
  return it->second;
}

void UploadCards::make_frame(ShownCard& shown, const std::string& path, const std::vector<std::string>& pack) {
  if (!shown.frames.insert(path).second) return;
  tk_.call({"frame", path, "-bg", C_CARD});
  if (pack.empty()) return;
  std::vector<std::string> words{"pack", path};
  words.insert(words.end(), pack.begin(), pack.end());
  tk_.call(words);
}

void UploadCards::make_label_once(ShownCard& shown, const std::string& path, const std::string& font,
                                  const std::string& fg, const std::vector<std::string>& options,
                                  const std::string& text) {
  const auto [it, added] = shown.labels.try_emplace(path, ShownLabel{text, "", fg});
  if (!added) return;
  std::vector<std::string> words{"label", path, "-text", text, "-font", font, "-fg", fg, "-bg", C_CARD};
  words.insert(words.end(), options.begin(), options.end());
  tk_.call(words);
}

bool UploadCards::set_label(ShownCard& shown, const std::string& path, const std::string& text, const std::string& fg,
                            bool fitted, const std::string& whole) {
  ShownLabel& label = shown.labels.at(path);
  if (label.fg != fg) {
    tk_.call({path, "configure", "-fg", fg});
    label.fg = fg;
  }
  if (label.text == text && label.whole == whole) return false;
  if (fitted) {
    fit_.set(path, text, whole);
  } else {
    tk_.call({path, "configure", "-text", text});
  }
  label.text = text;
  label.whole = whole;
  return true;
}

bool UploadCards::repack(ShownCard& shown, const std::string& container, const Placement& wanted) {
  std::vector<std::string> paths;
  for (const auto& [path, options] : wanted) paths.push_back(path);
  std::vector<std::string>& packed = shown.packed[container];
  if (packed == paths) return false;
  if (!packed.empty()) {
    std::vector<std::string> forget{"pack", "forget"};
    forget.insert(forget.end(), packed.begin(), packed.end());
    tk_.call(forget);
  }
  for (const auto& [path, options] : wanted) {
    std::vector<std::string> words{"pack", path};
    words.insert(words.end(), options.begin(), options.end());
    tk_.call(words);
  }
  packed = std::move(paths);
  return true;
}

void UploadCards::keep_reading_order(const std::vector<std::string>& paths) {
  for (const auto& path : paths) tk_.call({"raise", path});
}

UploadCards::Placement UploadCards::links(ShownCard& shown, const std::string& row, const UploadRecord& record,
                                          int size, const std::string& separator) {
  Placement placed;
  auto link = [&](const char* name, const char* caption) {
    const std::string path = TkCalls::named_child(row, name);
    make_label_once(shown, path, ui_font(tk_, size, "underline"), C_LIME, {"-cursor", "hand2"}, caption);
    placed.push_back({path, {"-side", "left"}});
  };
  auto separate = [&](const char* name) {
    const std::string path = TkCalls::named_child(row, name);
    make_label_once(shown, path, ui_font(tk_, size), C_BORDER, {}, separator);
    placed.push_back({path, {"-side", "left"}});
  };
  if (!record.asset_url().shown_or("").empty()) link("hub", "Creator Hub");
  if (!record.asset_id().shown_or("").empty()) {
    separate("sep1");
    link("studio", "Open in Studio");
    separate("sep2");
    link("copy", "Copy Asset ID");
  }
  return placed;
}

void UploadCards::bind_actions(const std::string& card, ShownCard& shown, const std::string& row,
                               const UploadRecord& record, const std::string& delete_mark) {
  const std::string asset_url = record.asset_url().shown_or("");
  const std::string asset_id = record.asset_id().shown_or("");
  const std::string owner = record.roblox_username().shown_or("");
  const std::string id = record.id().shown_or("");
  const std::string bound = TkCalls::list({row, asset_url, asset_id, owner, id, delete_mark});
  if (shown.actions == bound) return;
  shown.actions = bound;
  actions_.forget(card);
  auto bind = [&](const std::string& path, std::function<void()> action) {
    if (shown.labels.contains(path)) bind_action(tk_, path, actions_.bind_script(card, std::move(action)), C_CARD);
  };
  if (!row.empty()) {
    bind(TkCalls::named_child(row, "hub"), [this, owner, asset_url] { check_account_and_open(owner, asset_url); });
    bind(TkCalls::named_child(row, "studio"),
         [this, owner, asset_id] { check_account_and_open(owner, roblox_studio_url(asset_id, seams_.now_ms())); });
    const std::string copy = TkCalls::named_child(row, "copy");
    bind(copy, [this, asset_id, copy] { copy_asset_id(asset_id, copy); });
  }
  if (!delete_mark.empty()) bind(delete_mark, [this, id] { remove_(id); });
}

std::optional<std::string> UploadCards::preparation_line(ShownCard& shown, const std::string& card,
                                                         const UploadRecord& record) {
  const auto& prepared = record.preparation();
  if (!prepared) return std::nullopt;
  const std::string line = TkCalls::named_child(card, "prepared");
  make_label_once(shown, line, ui_font(tk_, 8), C_DIM, {"-anchor", "w"});
  set_label(shown, line, prepared->summary, C_DIM, true, prepared->detail);  // the detail on hover
  return line;
}

void UploadCards::show_latest_card(const std::string& card, const UploadRecord& record) {
  const bool completed = record.has_status(UploadStatus::completed);
  const bool failed = record.has_status(UploadStatus::failed);
  const std::string colour = completed ? C_LIME : C_PINK;

  bool fresh = false;
  ShownCard& shown = shown_card(card, fresh);
  if (fresh) {
    tk_.call({"frame", card, "-bg", C_CARD, "-padx", tk_.px_text(12), "-pady", tk_.px_text(10)});
    tk_.call({"pack", card, "-fill", "x"});
  }
  const std::string row1 = TkCalls::named_child(card, "row1");
  make_frame(shown, row1, {"-fill", "x"});
  const std::string icon = TkCalls::named_child(row1, "icon");
  const std::string name = TkCalls::named_child(row1, "name");
  const std::string sub = TkCalls::named_child(card, "subtitle");
  if (fresh) {
    make_label_once(shown, icon, ui_font(tk_, 13, "bold"), colour);
    tk_.call({"pack", icon, "-side", "left"});
    make_label_once(shown, name, ui_font(tk_, 10, "bold"), C_TEXT, {"-anchor", "w"});
    tk_.call({"pack", name, "-side", "left", "-fill", "x"});
    make_label_once(shown, sub, ui_font(tk_, 9), colour, {"-anchor", "w"});
    tk_.call({"pack", sub, "-anchor", "w", "-pady", tk_.px_pair(2, 0)});
  }
  // The name's room is what the icon leaves it.
  if (set_label(shown, icon, completed ? "\u2713" : "\u2717", colour, false)) shown.labels.at(name).text.clear();
  set_label(shown, name, "  " + record.display_name().shown_or("Unknown"), C_TEXT, true);
  std::string subtitle = moderation_word(record).value_or(completed ? "Upload Complete" : "Upload Failed");
  if (const std::string user = record.roblox_username().shown_or(""); !user.empty()) subtitle += "  \u00B7  " + user;
  set_label(shown, sub, subtitle, colour, true);

  // Below: the links of a completed upload, or the error of a failed one.
  const std::string row3 = TkCalls::named_child(card, "row3");
  const std::string error = TkCalls::named_child(card, "error");
  Placement lower;
  if (auto prepared = preparation_line(shown, card, record))
    lower.push_back({*prepared, {"-fill", "x", "-anchor", "w"}});
  if (completed) {
    make_frame(shown, row3, {});
    const Placement placed = links(shown, row3, record, 9, std::string("    ") + SEPARATOR_MARK + "    ");
    if (repack(shown, row3, placed)) {
      std::vector<std::string> order;
      for (const auto& [path, options] : placed) order.push_back(path);
      keep_reading_order(order);
    }
    lower.push_back({row3, {"-fill", "x", "-pady", tk_.px_pair(8, 0)}});
  } else if (failed) {
    if (!shown.labels.contains(error)) {
      make_label_once(shown, error, ui_font(tk_, 8), C_PINK,
                      {"-anchor", "w", "-justify", "left", "-wraplength", tk_.px_text(260)});
      fit_.wrap_to_parent(error);
    }
    lower.push_back({error, {"-fill", "x", "-anchor", "w", "-pady", tk_.px_pair(2, 0)}});
  }
  repack(shown, card, lower);
  if (failed) {
    const std::string whole = record.error().shown_or("Unknown error");
    if (shown.labels.at(error).whole != whole) fit_.tooltip(error, whole);
    set_label(shown, error, shorten(whole, 80, 78), C_PINK, false, whole);
  }
  bind_actions(card, shown, completed ? row3 : "", record, "");
}

void UploadCards::show_history_card(const std::string& card, const UploadRecord& record) {
  const bool completed = record.has_status(UploadStatus::completed);
  const bool failed = record.has_status(UploadStatus::failed);
  const std::string colour = completed ? C_LIME : failed ? C_PINK : C_DIM;

  bool fresh = false;
  ShownCard& shown = shown_card(card, fresh);
  const std::string row1 = TkCalls::named_child(card, "row1");
  const std::string name = TkCalls::named_child(row1, "name");
  const std::string badge = TkCalls::named_child(row1, "badge");
  const std::string dot = TkCalls::named_child(badge, "dot");
  const std::string badge_text = TkCalls::named_child(badge, "text");
  const std::string time = TkCalls::named_child(card, "time");
  const std::string row3 = TkCalls::named_child(card, "row3");
  if (fresh) {
    tk_.call({"frame", card, "-bg", C_CARD, "-padx", tk_.px_text(8), "-pady", tk_.px_text(8)});
    make_frame(shown, row1, {"-fill", "x"});
    make_label_once(shown, name, ui_font(tk_, 9, "bold"), C_TEXT, {"-anchor", "w"});
    tk_.call({"pack", name, "-side", "left", "-fill", "x", "-expand", "1"});
    make_frame(shown, badge, {"-side", "right", "-before", name});  // the badge keeps its room
    make_dot_canvas(tk_, dot, C_CARD);
    tk_.call({"pack", dot, "-side", "left", "-padx", tk_.px_pair(0, 4)});
    make_label_once(shown, badge_text, ui_font(tk_, 8), colour);
    tk_.call({"pack", badge_text, "-side", "left"});
    make_label_once(shown, time, ui_font(tk_, 8), C_DIM, {"-anchor", "w"});
    tk_.call({"pack", time, "-fill", "x"});
    make_frame(shown, row3, {"-fill", "x", "-pady", tk_.px_pair(4, 0)});
  }
  if (shown.dot_colour != colour) {
    draw_dot(tk_, dot, colour);
    shown.dot_colour = colour;
  }
  // The name's room is what the badge leaves it.
  const std::string state = moderation_word(record).value_or(completed ? "Done" : failed ? "Failed" : "Uploading");
  if (set_label(shown, badge_text, state, colour, false)) shown.labels.at(name).text.clear();
  const std::string whole_name = record.display_name().shown_or("Unknown");
  set_label(shown, name, shorten(whole_name, 28, 26), C_TEXT, true, whole_name);
  std::string time_line = card_time_text(record.created_at());
  if (const std::string user = record.roblox_username().shown_or(""); !user.empty()) time_line += "  \u00B7  " + user;
  set_label(shown, time, time_line, C_DIM, true);
  Placement prepared_line;
  if (auto prepared = preparation_line(shown, card, record))
    prepared_line.push_back({*prepared, {"-fill", "x", "-anchor", "w", "-before", row3}});
  repack(shown, card, prepared_line);

  // The bottom row: the links, the error or "Uploading…", and the delete mark at the
  // right, which is packed first so that it keeps its room.
  Placement row;
  const std::string error = TkCalls::named_child(row3, "error");
  if (completed) {
    row = links(shown, row3, record, 8, std::string("  ") + SEPARATOR_MARK + "  ");
  } else if (failed) {
    make_label_once(shown, error, ui_font(tk_, 8), C_PINK, {"-anchor", "w"});
    row.push_back({error, {"-side", "left", "-fill", "x", "-expand", "1"}});
  } else {
    const std::string uploading = TkCalls::named_child(row3, "uploading");
    make_label_once(shown, uploading, ui_font(tk_, 8), C_DIM, {"-anchor", "w"}, "Uploading\u2026");
    row.push_back({uploading, {"-side", "left"}});
  }
  std::string delete_mark;
  const std::string id = record.id().shown_or("");
  // The record's own status: a card without one shows as uploading but is no leftover.
  if (card_can_be_removed(record.status(), id, this_run_.contains(id), another_copy_runs_)) {
    delete_mark = TkCalls::named_child(row3, "delete");
    make_label_once(shown, delete_mark, ui_font(tk_, 9), C_DIM, {"-cursor", "hand2"}, " \u2715 ");
    row.insert(row.begin(), {delete_mark, {"-side", "right"}});
  }
  const bool moved = repack(shown, row3, row);
  if (moved) {
    // The delete mark is packed first to keep its room, but read last.
    std::vector<std::string> order;
    for (const auto& [path, options] : row)
      if (path != delete_mark) order.push_back(path);
    if (!delete_mark.empty()) order.push_back(delete_mark);
    keep_reading_order(order);
  }
  if (failed) {
    // Fitted after the packing: its room depends on the delete mark beside it.
    const std::string whole = record.error().shown_or("Unknown error");
    if (moved) shown.labels.at(error).text.clear();
    set_label(shown, error, shorten(whole, 60, 58), C_PINK, true, whole);
  }
  bind_actions(card, shown, completed ? row3 : "", record, delete_mark);
}

void UploadCards::check_account_and_open(const std::string& owner, const std::string& url) {
  const auto tokens = tokens_.snapshot();
  const std::string current = tokens && tokens->user_info ? tokens->user_info->username : "";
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
  // The card may be gone meanwhile: then so is the label, and nothing happens.
  after_(1500, [this, link_label] {
    if (tk_.try_call({"winfo", "exists", link_label}) == "1")
      tk_.try_call({link_label, "configure", "-text", "Copy Asset ID"});
  });
}

}  // namespace bridge
