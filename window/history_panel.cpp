#include "window/history_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "server/account/token_store.hpp"
#include "server/history/upload_history.hpp"
#include "server/log_text.hpp"
#include "server/upload/session_upload_ids.hpp"
#include "window/keyboard_focus.hpp"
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
      cards_(tk, fit, sources.tokens, sources.session_ids, seams, std::move(after),
             [this](const std::string& id) { remove(id); }) {
  build_header();
  build_content();
  bind_events();
}

namespace {

constexpr std::int64_t DELETE_REPEAT_MS = 400;  // a double click must not delete the next card too
// Cards are built for the records in view and a screen or so beyond, more as the list
// is scrolled towards its end: a full history opens at once.
constexpr std::size_t FIRST_CARDS = 16;
constexpr std::size_t MORE_CARDS = 16;

int to_int(const std::string& text) { return std::atoi(text.c_str()); }

// part / whole (0 <= part <= whole) as "0.ddddddddd" or "1", whatever the C locale's
// decimal mark: Tcl reads only ".".
std::string fraction_text(int part, int whole) {
  const long long billionths = (static_cast<long long>(part) * 1'000'000'000LL + whole / 2) / whole;
  if (billionths >= 1'000'000'000LL) return "1";
  std::string digits = std::to_string(billionths);
  return "0." + std::string(9 - digits.size(), '0') + digits;
}

// Records are matched to the cards that show them by id; a repeated id (a hand-edited
// file) by its id and how often it came before.
std::vector<std::string> record_keys(const std::vector<UploadRecord>& records) {
  std::map<std::string, int> seen;
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const auto& record : records) {
    const std::string id = record.id().shown_or("");
    keys.push_back(id + "\n" + std::to_string(seen[id]++));
  }
  return keys;
}

// Which shown card (by index) each record keeps, and whether the kept cards are still
// in the records' order.
struct Matching {
  std::vector<std::optional<std::size_t>> kept;
  std::vector<bool> still_shown;
  bool same_order = true;
};

Matching match_cards(const std::vector<std::string>& wanted, const std::vector<std::string>& card_keys) {
  std::map<std::string, std::size_t> card_at;
  for (std::size_t j = 0; j < card_keys.size(); ++j) card_at[card_keys[j]] = j;
  Matching m{std::vector<std::optional<std::size_t>>(wanted.size()), std::vector<bool>(card_keys.size()), true};
  std::size_t last = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto it = card_at.find(wanted[i]);
    if (it == card_at.end()) continue;
    m.kept[i] = it->second;
    m.still_shown[it->second] = true;
    if (it->second < last) m.same_order = false;
    last = it->second;
  }
  return m;
}

}  // namespace

void HistoryPanel::build_header() {
  header_ = TkCalls::named_child(window_, "history");
  tk_.call({"frame", header_, "-bg", C_BG, "-padx", tk_.px_text(12)});
  tk_.call({"pack", header_, "-fill", "x", "-pady", tk_.px_pair(8, 0)});

  toggle_ = TkCalls::named_child(header_, "toggle");
  tk_.call({"frame", toggle_, "-bg", C_BG, "-cursor", "hand2"});
  tk_.call({"pack", toggle_, "-side", "left"});
  auto named_label = [&](const std::string& parent, const char* name, const std::string& text, const std::string& font,
                         const char* fg) {
    return make_label(tk_, TkCalls::named_child(parent, name), text, font, fg, C_BG);
  };
  arrow_ = named_label(toggle_, "arrow", "\u25B8", ui_font(tk_, 10), C_DIM);
  tk_.call({"pack", arrow_, "-side", "left"});
  title_ = named_label(toggle_, "title", " Upload History", ui_font(tk_, 10, "bold"), C_TEXT);
  tk_.call({"pack", title_, "-side", "left"});
  count_ = named_label(toggle_, "count", "", ui_font(tk_, 9), C_DIM);
  tk_.call({"pack", count_, "-side", "left", "-padx", tk_.px_pair(4, 0)});

  clear_button_ = named_label(header_, "clear", "Clear All", ui_font(tk_, 9), C_DIM);
  tk_.call({clear_button_, "configure", "-cursor", "hand2"});
}

void HistoryPanel::build_content() {
  content_ = TkCalls::named_child(window_, "content");
  tk_.call({"frame", content_, "-bg", C_BG});
  tk_.call({"pack", content_, "-fill", "both", "-expand", "1"});

  latest_ = TkCalls::named_child(content_, "latest");
  tk_.call({"frame", latest_, "-bg", C_BG, "-padx", tk_.px_text(12)});
  tk_.call({"pack", latest_, "-fill", "x", "-pady", tk_.px_pair(4, 0)});

  list_ = TkCalls::named_child(content_, "list");
  tk_.call({"frame", list_, "-bg", C_BG, "-padx", tk_.px_text(12)});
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
  bind_action(tk_, toggle_, toggle, C_BG);
  for (const auto& w : {arrow_, title_, count_}) tk_.call({"bind", w, "<Button-1>", toggle});
  bind_action(tk_, clear_button_, tk_.command([this] { clear_all(); }), C_BG);
  // Cards always span the visible width.
  const std::string on_canvas = tk_.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) tk_.try_call({canvas_, "itemconfigure", cards_item_, "-width", args[0]});
    keep_scroll_in_range();
  });
  tk_.call({"bind", canvas_, "<Configure>", TkCalls::list({on_canvas, "%w"})});
  // The scrollable height follows the list. The canvas sends no <Configure> for a
  // list that shrank out of view, so each rebuild also asks for it once Tk is idle.
  follow_list_ = tk_.command([this] {
    follow_pending_ = false;
    const std::string box = tk_.try_call({canvas_, "bbox", "all"});
    tk_.try_call({canvas_, "configure", "-scrollregion", box});
    keep_scroll_in_range();
  });
  tk_.call({"bind", cards_frame_, "<Configure>", follow_list_});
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
  int step = tk_.px(40);
  if (!shown_.empty()) {
    const int card = to_int(tk_.call({"winfo", "height", shown_.front().path}));
    if (card > 1) step = card + tk_.px(4);
  }
  scroll_to(to_int(tk_.try_call({canvas_, "canvasy", "0"})) + units * step);
  if (units > 0) build_more_if_near_end();
}

void HistoryPanel::build_more_if_near_end() {
  if (shown_.size() >= record_count_) return;
  const int content = to_int(tk_.call({"winfo", "reqheight", cards_frame_}));
  const int visible = to_int(tk_.call({"winfo", "height", canvas_}));
  const int top = to_int(tk_.call({canvas_, "canvasy", "0"}));
  if (top + 2 * visible < content) return;
  card_limit_ = shown_.size() + MORE_CARDS;
  render_list(sources_.history.get_all());
}

void HistoryPanel::scroll_to(int top) {
  // In whole pixels: a scroll increment would round the view to a multiple of it, and
  // the end of the list could then be left partly out of the bottom of the view.
  const int content = to_int(tk_.try_call({"winfo", "reqheight", cards_frame_}));
  const int visible = to_int(tk_.try_call({"winfo", "height", canvas_}));
  top = std::clamp(top, 0, std::max(0, content - visible));
  if (top == to_int(tk_.try_call({canvas_, "canvasy", "0"}))) return;
  if (content <= 0) {
    tk_.try_call({canvas_, "yview", "moveto", "0"});
    return;
  }
  const std::string width = tk_.try_call({"winfo", "width", canvas_});
  tk_.try_call({canvas_, "configure", "-scrollregion", TkCalls::list({"0", "0", width, std::to_string(content)})});
  tk_.try_call({canvas_, "yview", "moveto", fraction_text(top, content)});
}

// A list that got shorter must not leave the view below its end.
void HistoryPanel::keep_scroll_in_range() { scroll_to(to_int(tk_.try_call({canvas_, "canvasy", "0"}))); }

int HistoryPanel::needed_width() { return cards_.needed_width(); }

void HistoryPanel::set_min_width(int width) { sizes_.width = width; }

void HistoryPanel::resize_window(int width, int height) {
  // A size alone: "+x+y" would place the outside of the window manager's frame where
  // winfo reports the inside, and the window would creep at every change.
  tk_.call({"wm", "geometry", window_, std::to_string(width) + "x" + std::to_string(height)});
}

void HistoryPanel::fit_height() {
  if (expanded_) return;
  const int needed = collapsed_content_height();
  const int height = to_int(tk_.call({"winfo", "height", window_}));
  if (height <= 1) return;
  int target = height;
  if (needed > height) {
    target = needed;
  } else if (grown_height_ > 0 && height == grown_height_) {
    target = std::max(needed, sizes_.collapsed_height);  // what the window grew for is gone
  }
  if (target == height) return;
  grown_height_ = target > sizes_.collapsed_height ? target : 0;
  resize_window(to_int(tk_.call({"winfo", "width", window_})), target);
}

void HistoryPanel::toggle() {
  expanded_ = !expanded_;
  const int width = std::max(sizes_.width, to_int(tk_.call({"winfo", "width", window_})));
  int height = sizes_.collapsed_height;
  const auto records = sources_.history.get_all();
  if (expanded_) {
    tk_.call({arrow_, "configure", "-text", "\u25BE"});
    tk_.call({"pack", "forget", latest_});
    tk_.call({"pack", list_, "-in", content_, "-fill", "both", "-expand", "1"});
    tk_.call({"pack", clear_button_, "-side", "right"});
    render_list(records);
    height = sizes_.expanded_height;
    grown_height_ = 0;
  } else {
    tk_.call({arrow_, "configure", "-text", "\u25B8"});
    tk_.call({"pack", "forget", list_});
    tk_.call({"pack", "forget", clear_button_});
    tk_.call({"pack", latest_, "-in", content_, "-fill", "x", "-pady", tk_.px_pair(4, 0)});
    show_latest_card(records);
    height = std::max(height, collapsed_content_height());
    grown_height_ = height > sizes_.collapsed_height ? height : 0;
  }
  resize_window(width, height);
}

int HistoryPanel::collapsed_content_height() {
  tk_.call({"update", "idletasks"});
  const int needed = to_int(tk_.call({"winfo", "reqheight", window_}));
  return std::min(needed, to_int(tk_.call({"winfo", "screenheight", window_})));
}

void HistoryPanel::update_count() { update_count(sources_.history.get_all().size()); }

void HistoryPanel::update_count(std::size_t n) {
  std::string text;
  if (n > 0) {
    text = "(";
    text += std::to_string(n);
    text += ")";
  }
  tk_.try_call({count_, "configure", "-text", text});
}

void HistoryPanel::refresh() { refresh(sources_.history.get_all()); }

std::vector<std::string> HistoryPanel::actions() {
  std::vector<std::string> order{toggle_};
  if (!expanded_) {
    for (auto& action : actions_in(tk_, latest_)) order.push_back(std::move(action));
    return order;
  }
  order.push_back(clear_button_);
  for (const ShownCard& card : shown_)
    for (auto& action : actions_in(tk_, card.path)) order.push_back(std::move(action));
  return order;
}

void HistoryPanel::reveal(const std::string& widget) {
  if (!expanded_) return;
  const auto card = std::find_if(shown_.begin(), shown_.end(),
                                 [&](const ShownCard& c) { return widget.rfind(c.path + ".", 0) == 0; });
  if (card == shown_.end()) return;
  tk_.call({"update", "idletasks"});
  const int top = to_int(tk_.call({"winfo", "y", card->path}));
  const int bottom = top + to_int(tk_.call({"winfo", "reqheight", card->path}));
  const int view = to_int(tk_.call({canvas_, "canvasy", "0"}));
  const int visible = to_int(tk_.call({"winfo", "height", canvas_}));
  if (top < view) {
    scroll_to(top);
  } else if (bottom > view + visible) {
    scroll_to(bottom - visible);
    build_more_if_near_end();  // Tab goes on to cards not built yet
  }
}

void HistoryPanel::another_copy_runs(bool runs) {
  cards_.another_copy_runs(runs);
  // Cards already shown follow the new rule.
  for (const ShownCard& card : shown_) cards_.show_history_card(card.path, card.record);
  refresh();
}

void HistoryPanel::follow_store() {
  sources_.history.notice_outside_changes();
  const std::uint64_t revision = sources_.history.revision();  // before the read: a later change is seen next time
  if (revision == followed_revision_) return;
  followed_revision_ = revision;
  refresh();
}

void HistoryPanel::refresh(const std::vector<UploadRecord>& records) {
  if (expanded_) {
    render_list(records);
  } else {
    show_latest_card(records);
  }
}

void HistoryPanel::show_latest_card(const std::vector<UploadRecord>& records) {
  update_count(records.size());
  const UploadRecord* chosen = nullptr;
  for (const auto& record : records) {
    if (record.is_finished() && sources_.session_ids.contains(record.id().shown_or(""))) {
      chosen = &record;
      break;
    }
  }
  const std::string card = TkCalls::named_child(latest_, "card");
  const bool same = chosen ? latest_record_ && *latest_record_ == *chosen : !latest_record_;
  if (same && (!chosen || tk_.call({"winfo", "exists", card}) == "1")) return;
  if (chosen) {
    cards_.show_latest_card(card, *chosen);  // the same widgets, another record
    latest_record_ = *chosen;
  } else {
    cards_.destroy_card(card);
    latest_record_.reset();
  }
  fit_height();
}

void HistoryPanel::show_hint() {
  const std::string hint = TkCalls::named_child(cards_frame_, "hint");
  if (tk_.call({"winfo", "exists", hint}) == "1") return;
  make_label(tk_, hint, "No uploads yet.\nSend a model from Ondrix Workspace to get started.", ui_font(tk_, 9), C_DIM,
             C_BG);
  tk_.call({hint, "configure", "-justify", "center"});
  tk_.call({"pack", hint, "-pady", tk_.px_text(20)});
  fit_.wrap_to_parent(hint);
  tk_.call({canvas_, "yview", "moveto", "0"});
}

int HistoryPanel::take_slot() {
  const auto free = std::find(slots_.begin(), slots_.end(), false);
  if (free != slots_.end()) {
    *free = true;
    return static_cast<int>(free - slots_.begin());
  }
  slots_.push_back(true);
  return static_cast<int>(slots_.size()) - 1;
}

void HistoryPanel::drop_card(const ShownCard& card) {
  cards_.destroy_card(card.path);
  slots_[static_cast<std::size_t>(card.slot)] = false;
}

void HistoryPanel::place_card(const std::string& path, const std::string& before) {
  std::vector<std::string> words{"pack", path, "-fill", "x", "-pady", tk_.px_pair(0, 4)};
  if (!before.empty()) {
    words.push_back("-before");
    words.push_back(before);
  }
  tk_.call(words);
}

void HistoryPanel::render_list(const std::vector<UploadRecord>& all_records) {
  update_count(all_records.size());
  record_count_ = all_records.size();
  card_limit_ = std::max(card_limit_, FIRST_CARDS);
  const std::vector<UploadRecord> records(
      all_records.begin(), all_records.begin() + static_cast<std::ptrdiff_t>(std::min(card_limit_, record_count_)));
  if (records.empty()) {
    for (const auto& card : shown_) drop_card(card);
    shown_.clear();
    show_hint();
    return;
  }
  tk_.try_call({"destroy", TkCalls::named_child(cards_frame_, "hint")});

  // Cards no record keeps go.
  const auto keys = record_keys(records);
  std::vector<std::string> card_keys;
  for (const auto& card : shown_) card_keys.push_back(card.key);
  const Matching m = match_cards(keys, card_keys);
  for (std::size_t j = 0; j < shown_.size(); ++j)
    if (!m.still_shown[j]) drop_card(shown_[j]);

  // From the bottom up, so that each card can be placed before the one below it.
  std::vector<ShownCard> next(records.size());
  for (std::size_t i = records.size(); i-- > 0;) {
    const std::string below = i + 1 < records.size() ? next[i + 1].path : "";
    if (m.kept[i]) {
      next[i] = std::move(shown_[*m.kept[i]]);
      if (next[i].record != records[i]) {  // changed: the same widgets show the new state
        next[i].record = records[i];
        cards_.show_history_card(next[i].path, next[i].record);
      }
      if (!m.same_order) place_card(next[i].path, below);
      continue;
    }
    ShownCard card;
    card.slot = take_slot();
    card.path = TkCalls::named_child(cards_frame_, "c" + std::to_string(card.slot));
    card.key = keys[i];
    card.record = records[i];
    cards_.show_history_card(card.path, card.record);
    place_card(card.path, below);
    next[i] = std::move(card);
  }
  shown_ = std::move(next);
  if (!follow_pending_) {
    follow_pending_ = true;
    tk_.call({"after", "idle", follow_list_});
  }
}

void HistoryPanel::clear_all() {
  if (!seams_.ask_yes_no(tk_, "Clear History", "Clear all upload history?")) return;
  change_store([this] { sources_.history.clear(); });
}

void HistoryPanel::remove(const std::string& record_id) {
  const std::int64_t now = seams_.now_ms();
  if (now - last_delete_ms_ < DELETE_REPEAT_MS) return;
  last_delete_ms_ = now;
  change_store([this, &record_id] { sources_.history.remove(record_id); });
}

void HistoryPanel::change_store(const std::function<void()>& change) {
  std::string failure;
  try {
    change();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  render_list(sources_.history.get_all());
  if (failure.empty()) return;
  sources_.log("[Window] Could not update the upload history: " + log_text(failure));
  seams_.show_error(tk_, "Upload History", "Could not update the upload history: " + failure);
}

}  // namespace bridge
