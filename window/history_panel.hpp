#pragma once
// The upload history panel: a header that toggles it (arrow, title, count, and
// "Clear All" while open), the latest card while collapsed, the scrollable list of
// cards while expanded. Widget paths: .history (header), .content.latest.card,
// .content.list.canvas.cards.c<slot>. A refresh touches only the cards whose record
// changed, in place, and new cards take slot names that are reused, never a name
// counted up.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "server/history/upload_record.hpp"
#include "server/log_text.hpp"
#include "window/gui_seams.hpp"
#include "window/upload_cards.hpp"
#include "window/window_sizes.hpp"

namespace bridge {

class TkCalls;
class TextFit;
class TokenStore;
class UploadHistory;
class SessionUploadIds;

class HistoryPanel {
 public:
  struct Sources {
    UploadHistory& history;
    const SessionUploadIds& session_ids;
    const TokenStore& tokens;
    const LogSink& log;
  };
  HistoryPanel(TkCalls& tk, TextFit& fit, const std::string& window, Sources sources, const GuiSeams& seams,
               TimerSource after, WindowSizes sizes);

  // Redraws what is shown (the list, or the latest card) and the count, from `records`
  // (newest first), or from the store.
  void refresh(const std::vector<UploadRecord>& records);
  void refresh();
  // Redraws when the store changed since the last look, also by a file another copy
  // of the program saved (which this look asks the store to notice). Cheap: a timer
  // calls it every second.
  void follow_store();
  // Another copy of the program runs the service: its uploads in progress may be among
  // the records, so no card in progress offers removal any more.
  void another_copy_runs(bool runs = true);
  void update_count();
  void update_count(std::size_t records);
  void toggle();
  bool expanded() const { return expanded_; }
  // The panel's actions in reading order: the toggle, "Clear All" while open, then the
  // links and delete marks of the cards shown, top to bottom.
  std::vector<std::string> actions();
  // Scrolls the list so that the card that holds `widget` is in view.
  void reveal(const std::string& widget);
  // The width the cards need to show their link rows whole.
  int needed_width();
  // The narrowest the window gets from a toggle; wider widths the user chose are kept.
  void set_min_width(int width);
  // While collapsed: the window grows, within the screen, until the latest card and
  // the footer fit, and shrinks back when what it grew for is gone.
  void fit_height();

 private:
  void build_header();
  void build_content();
  void bind_events();
  struct ShownCard {
    std::string key;  // the record's id and how often that id came before it
    int slot = 0;
    std::string path;
    UploadRecord record;
  };
  void show_latest_card(const std::vector<UploadRecord>& records);
  void render_list(const std::vector<UploadRecord>& records);
  void show_hint();
  void drop_card(const ShownCard& card);
  int take_slot();
  void place_card(const std::string& path, const std::string& before);
  void scroll_to(int top);  // the list's pixel row at the top of the view, kept in range
  void keep_scroll_in_range();
  void build_more_if_near_end();
  // Sets the window's size only: the position stays where the window manager has it.
  void resize_window(int width, int height);
  void clear_all();
  void remove(const std::string& record_id);
  // Runs a change of the store the user asked for; a failure is logged and shown.
  // The list is redrawn from the store either way.
  void change_store(const std::function<void()>& change);
  void on_wheel(int delta);
  void scroll(int units);
  // The height the window needs while collapsed, within the screen.
  int collapsed_content_height();

  TkCalls& tk_;
  TextFit& fit_;
  std::string window_;
  Sources sources_;
  const GuiSeams& seams_;
  WindowSizes sizes_;
  UploadCards cards_;
  bool expanded_ = false;
  std::string header_, toggle_, arrow_, title_, count_, clear_button_;
  std::string content_, latest_, list_, canvas_, cards_frame_, cards_item_;
  std::string follow_list_;  // keeps the scroll region and the view on the list
  bool follow_pending_ = false;
  std::vector<ShownCard> shown_;               // the list's cards, top to bottom
  std::vector<bool> slots_;                    // slot numbers taken by cards
  std::size_t card_limit_ = 0;                 // how many of the newest records have cards
  std::size_t record_count_ = 0;               // how many records the store held at the last redraw
  std::uint64_t followed_revision_ = 0;        // the store's revision at the last follow_store()
  std::optional<UploadRecord> latest_record_;  // the record the latest card shows
  int grown_height_ = 0;                       // the height fit_height last gave the window
  std::int64_t last_delete_ms_ = std::numeric_limits<std::int64_t>::min() / 2;
};

}  // namespace bridge
