// The two card layouts of an upload record and the actions on their links.
#include "server/service_state.hpp"
#include "window/bridge_gui.hpp"
#include "window/card_text.hpp"
#include "window/theme.hpp"

namespace bridge {
using namespace theme;
using nlohmann::ordered_json;

namespace {

constexpr const char* SEPARATOR_MARK = "\u2502";

}  // namespace

void BridgeGUI::_build_links(const std::string& row, const ordered_json& record, int size, const std::string& separator) {
  const std::string asset_url = record_text_or(record, "assetUrl", "");
  const std::string asset_id = record_text_or(record, "assetId", "");
  const std::string container = row.rfind(_latest_frame, 0) == 0 ? _latest_frame : _history_inner;
  auto link = [&](const std::string& caption) {
    const std::string path = label(row, caption, font(size, "underline"), C_LIME, C_CARD);
    tk_.call({path, "configure", "-cursor", "hand2"});
    tk_.call({"pack", path, "-side", "left"});
    return path;
  };
  auto separate = [&] {
    const std::string path = label(row, separator, font(size), C_BORDER, C_CARD);
    tk_.call({"pack", path, "-side", "left"});
  };
  if (!asset_url.empty()) {
    const std::string hub = link("Creator Hub");
    tk_.call({"bind", hub, "<Button-1>", _action(container, [this, record, asset_url] { _check_account_and_open(record, asset_url); })});
  }
  if (!asset_id.empty()) {
    separate();
    const std::string studio = link("Open in Studio");
    tk_.call({"bind", studio, "<Button-1>", _action(container, [this, record, asset_id] {
                _check_account_and_open(record, _roblox_studio_url(asset_id, seams_.now_ms()));
              })});
    separate();
    const std::string copy = link("Copy Asset ID");
    tk_.call({"bind", copy, "<Button-1>", _action(container, [this, asset_id, copy] { _copy_asset_id(asset_id, copy); })});
  }
}

void BridgeGUI::_build_latest_card(const ordered_json& record) {
  const std::string status = record_text_or(record, "status", "");
  const bool completed = status == "completed";
  const std::string colour = completed ? C_LIME : C_PINK;

  const std::string card = tk_.child_of(_latest_frame);
  tk_.call({"frame", card, "-bg", C_CARD, "-padx", "12", "-pady", "10"});
  tk_.call({"pack", card, "-fill", "x"});

  const std::string row1 = tk_.child_of(card);
  tk_.call({"frame", row1, "-bg", C_CARD});
  tk_.call({"pack", row1, "-fill", "x"});
  tk_.call({"pack", label(row1, completed ? "\u2713" : "\u2717", font(13, "bold"), colour, C_CARD), "-side", "left"});
  const std::string name = label(row1, "  " + record_text_or(record, "displayName", "Unknown"), font(10, "bold"), C_TEXT, C_CARD);
  tk_.call({"pack", name, "-side", "left", "-fill", "x"});

  std::string subtitle = completed ? "Upload Complete" : "Upload Failed";
  if (const std::string user = record_text_or(record, "robloxUsername", ""); !user.empty()) subtitle += "  \u00B7  " + user;
  const std::string sub = label(card, subtitle, font(9), colour, C_CARD);
  tk_.call({sub, "configure", "-anchor", "w"});
  tk_.call({"pack", sub, "-anchor", "w", "-pady", TkCalls::list({"2", "0"})});

  if (completed) {
    const std::string row3 = tk_.child_of(card);
    tk_.call({"frame", row3, "-bg", C_CARD});
    tk_.call({"pack", row3, "-fill", "x", "-pady", TkCalls::list({"8", "0"})});
    _build_links(row3, record, 9, std::string("    ") + SEPARATOR_MARK + "    ");
  } else if (status == "failed") {
    const std::string error = label(card, shorten(record_text_or(record, "error", "Unknown error"), 80, 78), font(8), C_PINK, C_CARD);
    tk_.call({error, "configure", "-anchor", "w", "-justify", "left", "-wraplength", "260"});
    tk_.call({"pack", error, "-fill", "x", "-anchor", "w", "-pady", TkCalls::list({"2", "0"})});
  }
}

std::string BridgeGUI::_build_history_card(const ordered_json& record) {
  const std::string status = record_text_or(record, "status", "processing");
  const bool completed = status == "completed";
  const bool failed = status == "failed";
  const std::string colour = completed ? C_LIME : failed ? C_PINK : C_DIM;

  const std::string card = tk_.child_of(_history_inner);
  tk_.call({"frame", card, "-bg", C_CARD, "-padx", "8", "-pady", "8"});

  const std::string row1 = tk_.child_of(card);
  tk_.call({"frame", row1, "-bg", C_CARD});
  tk_.call({"pack", row1, "-fill", "x"});
  const std::string name = label(row1, shorten(record_text_or(record, "displayName", "Unknown"), 28, 26), font(9, "bold"), C_TEXT, C_CARD);
  tk_.call({name, "configure", "-anchor", "w"});
  tk_.call({"pack", name, "-side", "left", "-fill", "x", "-expand", "1"});
  const std::string badge = tk_.child_of(row1);
  tk_.call({"frame", badge, "-bg", C_CARD});
  tk_.call({"pack", badge, "-side", "right"});
  const std::string dot = tk_.child_of(badge);
  tk_.call({"canvas", dot, "-width", "8", "-height", "8", "-bg", C_CARD, "-highlightthickness", "0"});
  tk_.call({"pack", dot, "-side", "left", "-padx", TkCalls::list({"0", "4"})});
  _dot_set(dot, colour);
  tk_.call({"pack", label(badge, completed ? "Done" : failed ? "Failed" : "Uploading", font(8), colour, C_CARD), "-side", "left"});

  std::string time_line = card_time_text(record_text_or(record, "createdAt", ""));
  if (const std::string user = record_text_or(record, "robloxUsername", ""); !user.empty()) time_line += "  \u00B7  " + user;
  const std::string time = label(card, time_line, font(8), C_DIM, C_CARD);
  tk_.call({time, "configure", "-anchor", "w"});
  tk_.call({"pack", time, "-fill", "x"});

  const std::string row3 = tk_.child_of(card);
  tk_.call({"frame", row3, "-bg", C_CARD});
  tk_.call({"pack", row3, "-fill", "x", "-pady", TkCalls::list({"4", "0"})});
  if (completed) {
    _build_links(row3, record, 8, std::string("  ") + SEPARATOR_MARK + "  ");
  } else if (failed) {
    const std::string error = label(row3, shorten(record_text_or(record, "error", "Unknown error"), 60, 58), font(8), C_PINK, C_CARD);
    tk_.call({error, "configure", "-anchor", "w"});
    tk_.call({"pack", error, "-side", "left", "-fill", "x", "-expand", "1"});
  } else {
    const std::string uploading = label(row3, "Uploading\u2026", font(8), C_DIM, C_CARD);
    tk_.call({uploading, "configure", "-anchor", "w"});
    tk_.call({"pack", uploading, "-side", "left"});
  }
  if (completed || failed) {
    const std::string remove = label(row3, " \u2715 ", font(9), C_DIM, C_CARD);
    tk_.call({remove, "configure", "-cursor", "hand2"});
    tk_.call({"pack", remove, "-side", "right"});
    const std::string id = record_text_or(record, "id", "");
    tk_.call({"bind", remove, "<Button-1>", _action(_history_inner, [this, id] { _delete_history_item(id); })});
  }
  return card;
}

void BridgeGUI::_check_account_and_open(const ordered_json& record, const std::string& url) {
  const auto tokens = state_.user_tokens.snapshot();
  const std::string current = tokens && tokens->user_info ? tokens->user_info->username : "";
  const std::string owner = record_text_or(record, "robloxUsername", "");
  if (current.empty()) {
    seams_.show_warning(tk_, "Not Connected", "You are not connected to Roblox.\n\nPlease connect your Roblox account first.");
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

void BridgeGUI::_copy_asset_id(const std::string& asset_id, const std::string& link_label) {
  tk_.try_call({"clipboard", "clear"});
  tk_.try_call({"clipboard", "append", "--", asset_id});
  tk_.try_call({link_label, "configure", "-text", "Copied!"});
  // The card may be rebuilt meanwhile: then the label is gone and nothing happens.
  tk_.after(1500, [this, link_label] {
    if (tk_.try_call({"winfo", "exists", link_label}) == "1") tk_.try_call({link_label, "configure", "-text", "Copy Asset ID"});
  });
}

}  // namespace bridge
