#pragma once
// The upload history panel: a header that toggles it (arrow, title, count, and
// "Clear All" while open), the latest card while collapsed, the scrollable list of
// cards while expanded. Widget paths: .history (header), .content.latest,
// .content.list.canvas.cards.
#include <string>

#include "server/log.hpp"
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

  // Redraws what is shown (the list, or the latest card) and the count.
  void refresh();
  void update_count();
  void toggle();
  // The width the cards need to show their link rows whole.
  int needed_width();
  // The narrowest the window gets from a toggle; wider widths the user chose are kept.
  void set_min_width(int width);
  // While collapsed: the window grows, within the screen, until the latest card and
  // the footer fit.
  void fit_height();

 private:
  void build_header();
  void build_content();
  void bind_events();
  void show_latest_card();
  void render_list();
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
};

}  // namespace bridge
