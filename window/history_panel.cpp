// The upload history panel: its header, the latest card while collapsed, the
// scrollable list while expanded, and the upload event.
#include <cmath>

#include "server/service_state.hpp"
#include "window/bridge_gui.hpp"
#include "window/card_text.hpp"
#include "window/theme.hpp"

namespace bridge {
using namespace theme;
using nlohmann::ordered_json;

std::string BridgeGUI::label(const std::string& parent, const std::string& text, const std::string& font_spec,
                             const std::string& fg, const std::string& bg) {
  const std::string path = tk_.child_of(parent);
  tk_.call({"label", path, "-text", text, "-font", font_spec, "-fg", fg, "-bg", bg});
  return path;
}

void BridgeGUI::_clear_children(const std::string& parent) {
  for (const auto& path : TkCalls::split_list(tk_.try_call({"winfo", "children", parent}))) tk_.try_call({"destroy", path});
  _drop_actions(parent);
}

std::string BridgeGUI::_action(const std::string& owner, std::function<void()> fn) {
  const long id = ++next_action_;
  actions_[id] = {owner, std::move(fn)};
  return TkCalls::list({action_command_, std::to_string(id)});
}

void BridgeGUI::_drop_actions(const std::string& owner) {
  std::erase_if(actions_, [&](const auto& entry) { return entry.second.first == owner; });
}

void BridgeGUI::_build_history_section() {
  // One command serves every card action; each card's actions are dropped with the card.
  action_command_ = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (args.empty()) return;
    const auto it = actions_.find(std::atol(args[0].c_str()));
    if (it == actions_.end()) return;
    const auto fn = it->second.second;  // the action may rebuild the cards
    fn();
  });
  _hist_header = tk_.child_of(root_);
  tk_.call({"frame", _hist_header, "-bg", C_BG, "-padx", "12"});
  tk_.call({"pack", _hist_header, "-fill", "x", "-pady", TkCalls::list({"8", "0"})});

  _hist_toggle = tk_.child_of(_hist_header);
  tk_.call({"frame", _hist_toggle, "-bg", C_BG, "-cursor", "hand2"});
  tk_.call({"pack", _hist_toggle, "-side", "left"});
  _hist_arrow = label(_hist_toggle, "\u25B8", font(10), C_DIM, C_BG);
  tk_.call({"pack", _hist_arrow, "-side", "left"});
  _hist_title = label(_hist_toggle, " Upload History", font(10, "bold"), C_TEXT, C_BG);
  tk_.call({"pack", _hist_title, "-side", "left"});
  _hist_count = label(_hist_toggle, "", font(9), C_DIM, C_BG);
  tk_.call({"pack", _hist_count, "-side", "left", "-padx", TkCalls::list({"4", "0"})});

  _clear_btn = label(_hist_header, "Clear All", font(9), C_DIM, C_BG);
  tk_.call({_clear_btn, "configure", "-cursor", "hand2"});

  _content = tk_.child_of(root_);
  tk_.call({"frame", _content, "-bg", C_BG});
  tk_.call({"pack", _content, "-fill", "both", "-expand", "1"});

  _latest_frame = tk_.child_of(_content);
  tk_.call({"frame", _latest_frame, "-bg", C_BG, "-padx", "12"});
  tk_.call({"pack", _latest_frame, "-fill", "x", "-pady", TkCalls::list({"4", "0"})});

  _history_outer = tk_.child_of(_content);
  tk_.call({"frame", _history_outer, "-bg", C_BG, "-padx", "12"});
  _history_canvas = tk_.child_of(_history_outer);
  // A small requested height: the list takes the space that is left, and the footer keeps its own.
  tk_.call({"canvas", _history_canvas, "-bg", C_BG, "-highlightthickness", "0", "-bd", "0", "-height", "1"});
  tk_.call({"pack", _history_canvas, "-fill", "both", "-expand", "1"});
  _history_inner = tk_.child_of(_history_canvas);
  tk_.call({"frame", _history_inner, "-bg", C_BG});
  _history_window_id = tk_.call({_history_canvas, "create", "window", "0", "0", "-window", _history_inner, "-anchor", "nw"});

  const std::string toggle = tk_.command([this] { _toggle_history(); });
  for (const auto& w : {_hist_toggle, _hist_arrow, _hist_title, _hist_count}) tk_.call({"bind", w, "<Button-1>", toggle});
  tk_.call({"bind", _clear_btn, "<Button-1>", tk_.command([this] { _clear_history(); })});
  // Cards always span the visible width.
  const std::string on_canvas = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) tk_.try_call({_history_canvas, "itemconfigure", _history_window_id, "-width", args[0]});
  });
  tk_.call({"bind", _history_canvas, "<Configure>", TkCalls::list({on_canvas, "%w"})});
  // The scrollable height follows the list.
  tk_.call({"bind", _history_inner, "<Configure>", tk_.command([this] {
              const std::string box = tk_.try_call({_history_canvas, "bbox", "all"});
              tk_.try_call({_history_canvas, "configure", "-scrollregion", box});
            })});
  const std::string wheel = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) _on_mousewheel(std::atoi(args[0].c_str()));
  });
  tk_.call({"bind", "all", "<MouseWheel>", TkCalls::list({wheel, "%D"})});
}

void BridgeGUI::_on_mousewheel(int delta) {
  if (!_history_expanded) return;
  const int units = _IS_MAC ? -delta : static_cast<int>(std::floor(-delta / 120.0));
  tk_.try_call({_history_canvas, "yview", "scroll", std::to_string(units), "units"});
}

void BridgeGUI::_toggle_history() {
  _history_expanded = !_history_expanded;
  const std::string x = tk_.call({"winfo", "x", root_});
  const std::string y = tk_.call({"winfo", "y", root_});
  int height = _win_h_collapsed;
  if (_history_expanded) {
    tk_.call({_hist_arrow, "configure", "-text", "\u25BE"});
    tk_.call({"pack", "forget", _latest_frame});
    tk_.call({"pack", _history_outer, "-in", _content, "-fill", "both", "-expand", "1"});
    tk_.call({"pack", _clear_btn, "-side", "right"});
    _render_history();
    height = _win_h_expanded;
  } else {
    tk_.call({_hist_arrow, "configure", "-text", "\u25B8"});
    tk_.call({"pack", "forget", _history_outer});
    tk_.call({"pack", "forget", _clear_btn});
    tk_.call({"pack", _latest_frame, "-in", _content, "-fill", "x", "-pady", TkCalls::list({"4", "0"})});
    _show_latest_card();
  }
  tk_.call({"wm", "geometry", root_, std::to_string(_win_w) + "x" + std::to_string(height) + "+" + x + "+" + y});
}

void BridgeGUI::_update_hist_count() {
  const std::size_t n = state_.upload_history.get_all().size();
  std::string text;
  if (n > 0) {
    text = "(";
    text += std::to_string(n);
    text += ")";
  }
  tk_.try_call({_hist_count, "configure", "-text", text});
}

void BridgeGUI::_show_latest_card() {
  _clear_children(_latest_frame);
  _update_hist_count();
  for (const auto& record : state_.upload_history.get_all()) {
    const std::string status = record_text_or(record, "status", "");
    if ((status == "completed" || status == "failed") &&
        state_.session_upload_ids.contains(record_text_or(record, "id", ""))) {
      _build_latest_card(record);
      return;
    }
  }
}

void BridgeGUI::_render_history() {
  _clear_children(_history_inner);
  _update_hist_count();
  const auto records = state_.upload_history.get_all();
  if (records.empty()) {
    const std::string hint = label(_history_inner, "No uploads yet.\nSend a model from Ondrix Workspace to get started.",
                                   font(9), C_DIM, C_BG);
    tk_.call({hint, "configure", "-justify", "center"});
    tk_.call({"pack", hint, "-pady", "20"});
    return;
  }
  for (const auto& record : records) {
    const std::string card = _build_history_card(record);
    tk_.call({"pack", card, "-fill", "x", "-pady", TkCalls::list({"0", "4"})});
  }
}

void BridgeGUI::_on_upload_event() {
  _update_hist_count();
  if (_history_expanded) {
    _render_history();
  } else {
    _show_latest_card();
  }
  const auto records = state_.upload_history.get_all();
  if (records.empty()) return;
  const auto& newest = records.front();
  const std::string status = record_text_or(newest, "status", "");
  const std::string name = shorten_activity_name(record_text_or(newest, "displayName", "Model"));
  if (status == "processing") {
    _set_activity("Uploading \"" + name + "\"\u2026", C_LIME);
  } else if (status == "completed") {
    _set_activity("Upload Complete", C_LIME);
    _arm_idle(5000);
  } else if (status == "failed") {
    _set_activity("Upload Failed", C_PINK);
    _arm_idle(8000);
  }
}

void BridgeGUI::_clear_history() {
  if (!seams_.ask_yes_no(tk_, "Clear History", "Clear all upload history?")) return;
  state_.upload_history.clear();
  _render_history();
  _update_hist_count();
}

void BridgeGUI::_delete_history_item(const std::string& operation_id) {
  state_.upload_history.remove(operation_id);
  _render_history();
}

}  // namespace bridge
