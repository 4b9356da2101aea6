#include "window/history_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "server/history/upload_history.hpp"
#include "server/service_state.hpp"
#include "window/card_text.hpp"
#include "window/text_fit.hpp"
#include "window/theme.hpp"
#include "window/tk_calls.hpp"
#include "window/widgets.hpp"

namespace bridge {
using namespace theme;

HistoryPanel::HistoryPanel(TkCalls& tk, TextFit& fit, const std::string& window, Sources sources, const GuiSeams& seams,
                           TimerSource after, WindowSizes sizes)
    : tk_(tk),
      fit_(fit),
      window_(window),
      sources_(sources),
      seams_(seams),
      sizes_(sizes),
      cards_(tk, fit, sources.tokens, seams, std::move(after), [this](const std::string& id) { remove(id); }) {
  build_header();
  build_content();
  bind_events();
}

void HistoryPanel::build_header() {
  header_ = TkCalls::named_child(window_, "history");
  tk_.call({"frame", header_, "-bg", C_BG, "-padx", "12"});
  tk_.call({"pack", header_, "-fill", "x", "-pady", TkCalls::list({"8", "0"})});

  toggle_ = TkCalls::named_child(header_, "toggle");
  tk_.call({"frame", toggle_, "-bg", C_BG, "-cursor", "hand2"});
  tk_.call({"pack", toggle_, "-side", "left"});
  auto named_label = [&](const std::string& parent, const char* name, const std::string& text, const std::string& font,
                         const char* fg) {
    const std::string path = TkCalls::named_child(parent, name);
    tk_.call({"label", path, "-text", text, "-font", font, "-fg", fg, "-bg", C_BG});
    return path;
  };
  arrow_ = named_label(toggle_, "arrow", "\u25B8", ui_font(10), C_DIM);
  tk_.call({"pack", arrow_, "-side", "left"});
  title_ = named_label(toggle_, "title", " Upload History", ui_font(10, "bold"), C_TEXT);
  tk_.call({"pack", title_, "-side", "left"});
  count_ = named_label(toggle_, "count", "", ui_font(9), C_DIM);
  tk_.call({"pack", count_, "-side", "left", "-padx", TkCalls::list({"4", "0"})});

  clear_button_ = named_label(header_, "clear", "Clear All", ui_font(9), C_DIM);
  tk_.call({clear_button_, "configure", "-cursor", "hand2"});
}

void HistoryPanel::build_content() {
  content_ = TkCalls::named_child(window_, "content");
  tk_.call({"frame", content_, "-bg", C_BG});
  tk_.call({"pack", content_, "-fill", "both", "-expand", "1"});

  latest_ = TkCalls::named_child(content_, "latest");
  tk_.call({"frame", latest_, "-bg", C_BG, "-padx", "12"});
  tk_.call({"pack", latest_, "-fill", "x", "-pady", TkCalls::list({"4", "0"})});

  list_ = TkCalls::named_child(content_, "list");
  tk_.call({"frame", list_, "-bg", C_BG, "-padx", "12"});
  canvas_ = TkCalls::named_child(list_, "canvas");
  // A small requested height: the list takes the space that is left, and the footer keeps its own.
  tk_.call({"canvas", canvas_, "-bg", C_BG, "-highlightthickness", "0", "-bd", "0", "-height", "1"});
  tk_.call({"pack", canvas_, "-fill", "both", "-expand", "1"});
  cards_frame_ = TkCalls::named_child(canvas_, "cards");
  tk_.call({"frame", cards_frame_, "-bg", C_BG});
  cards_item_ = tk_.call({canvas_, "create", "window", "0", "0", "-window", cards_frame_, "-anchor", "nw"});
}

void HistoryPanel::bind_events() {
  const std::string toggle = tk_.command([this] { this->toggle(); });
  for (const auto& w : {toggle_, arrow_, title_, count_}) tk_.call({"bind", w, "<Button-1>", toggle});
  tk_.call({"bind", clear_button_, "<Button-1>", tk_.command([this] { clear_all(); })});
  // Cards always span the visible width.
  const std::string on_canvas = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) tk_.try_call({canvas_, "itemconfigure", cards_item_, "-width", args[0]});
  });
  tk_.call({"bind", canvas_, "<Configure>", TkCalls::list({on_canvas, "%w"})});
  // The scrollable height follows the list.
  tk_.call({"bind", cards_frame_, "<Configure>", tk_.command([this] {
              const std::string box = tk_.try_call({canvas_, "bbox", "all"});
              tk_.try_call({canvas_, "configure", "-scrollregion", box});
            })});
  const std::string wheel = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) on_wheel(std::atoi(args[0].c_str()));
  });
  tk_.call({"bind", "all", "<MouseWheel>", TkCalls::list({wheel, "%D"})});
  if (!ON_WINDOWS && !ON_MAC) {
    // X11 sends the wheel as buttons 4 (up) and 5 (down).
    tk_.call({"bind", "all", "<Button-4>", tk_.command([this] { scroll(-1); })});
    tk_.call({"bind", "all", "<Button-5>", tk_.command([this] { scroll(1); })});
  }
}

void HistoryPanel::on_wheel(int delta) { scroll(ON_MAC ? -delta : static_cast<int>(std::floor(-delta / 120.0))); }

void HistoryPanel::scroll(int units) {
  if (!expanded_ || units == 0) return;
  // One unit is about one card: the first card's height and the gap below it.
  const auto cards = TkCalls::split_list(tk_.call({"winfo", "children", cards_frame_}));
  if (!cards.empty()) {
    const int card = std::atoi(tk_.call({"winfo", "height", cards.front()}).c_str());
    if (card > 1) tk_.call({canvas_, "configure", "-yscrollincrement", std::to_string(card + 4)});
  }
  tk_.try_call({canvas_, "yview", "scroll", std::to_string(units), "units"});
}

int HistoryPanel::needed_width() { return cards_.needed_width(); }

void HistoryPanel::set_min_width(int width) { sizes_.width = width; }

void HistoryPanel::fit_height() {
  if (expanded_) return;
  const int needed = collapsed_content_height();
  const int height = std::atoi(tk_.call({"winfo", "height", window_}).c_str());
  if (needed <= height || height <= 1) return;
  const int width = std::atoi(tk_.call({"winfo", "width", window_}).c_str());
  const std::string x = tk_.call({"winfo", "x", window_});
  const std::string y = tk_.call({"winfo", "y", window_});
  tk_.call({"wm", "geometry", window_, std::to_string(width) + "x" + std::to_string(needed) + "+" + x + "+" + y});
}

void HistoryPanel::toggle() {
  expanded_ = !expanded_;
  const std::string x = tk_.call({"winfo", "x", window_});
  const std::string y = tk_.call({"winfo", "y", window_});
  const int width = std::max(sizes_.width, std::atoi(tk_.call({"winfo", "width", window_}).c_str()));
  int height = sizes_.collapsed_height;
  if (expanded_) {
    tk_.call({arrow_, "configure", "-text", "\u25BE"});
    tk_.call({"pack", "forget", latest_});
    tk_.call({"pack", list_, "-in", content_, "-fill", "both", "-expand", "1"});
    tk_.call({"pack", clear_button_, "-side", "right"});
    render_list();
    height = sizes_.expanded_height;
  } else {
    tk_.call({arrow_, "configure", "-text", "\u25B8"});
    tk_.call({"pack", "forget", list_});
    tk_.call({"pack", "forget", clear_button_});
    tk_.call({"pack", latest_, "-in", content_, "-fill", "x", "-pady", TkCalls::list({"4", "0"})});
    show_latest_card();
    height = std::max(height, collapsed_content_height());
  }
  tk_.call({"wm", "geometry", window_, std::to_string(width) + "x" + std::to_string(height) + "+" + x + "+" + y});
}

int HistoryPanel::collapsed_content_height() {
  tk_.call({"update", "idletasks"});
  const int needed = std::atoi(tk_.call({"winfo", "reqheight", window_}).c_str());
  return std::min(needed, std::atoi(tk_.call({"winfo", "screenheight", window_}).c_str()));
}

void HistoryPanel::update_count() {
  const std::size_t n = sources_.history.get_all().size();
  std::string text;
  if (n > 0) {
    text = "(";
    text += std::to_string(n);
    text += ")";
  }
  tk_.try_call({count_, "configure", "-text", text});
}

void HistoryPanel::refresh() {
  update_count();
  if (expanded_) {
    render_list();
  } else {
    show_latest_card();
  }
}

void HistoryPanel::show_latest_card() {
  cards_.clear(latest_);
  update_count();
  for (const auto& record : sources_.history.get_all()) {
    const std::string status = record_text_or(record, "status", "");
    if ((status == "completed" || status == "failed") &&
        sources_.session_ids.contains(record_text_or(record, "id", ""))) {
      cards_.build_latest_card(latest_, record);
      fit_height();
      return;
    }
  }
}

void HistoryPanel::render_list() {
  cards_.clear(cards_frame_);
  update_count();
  const auto records = sources_.history.get_all();
  if (records.empty()) {
    const std::string hint =
        make_label(tk_, cards_frame_, "No uploads yet.\nSend a model from Ondrix Workspace to get started.", ui_font(9),
                   C_DIM, C_BG);
    tk_.call({hint, "configure", "-justify", "center"});
    tk_.call({"pack", hint, "-pady", "20"});
    fit_.wrap_to_parent(hint);
    return;
  }
  for (const auto& record : records) {
    const std::string card = cards_.build_history_card(cards_frame_, record);
    tk_.call({"pack", card, "-fill", "x", "-pady", TkCalls::list({"0", "4"})});
  }
}

void HistoryPanel::clear_all() {
  if (!seams_.ask_yes_no(tk_, "Clear History", "Clear all upload history?")) return;
  change_store([this] { sources_.history.clear(); });
}

void HistoryPanel::remove(const std::string& record_id) {
  change_store([this, &record_id] { sources_.history.remove(record_id); });
}

void HistoryPanel::change_store(const std::function<void()>& change) {
  std::string failure;
  try {
    change();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  render_list();
  update_count();
  if (failure.empty()) return;
  sources_.log("[Window] Could not update the upload history: " + failure);
  seams_.show_error(tk_, "Upload History", "Could not update the upload history: " + failure);
}

}  // namespace bridge
