#pragma once
// The status card: the Server, Roblox Account and Activity rows, each a caption, a
// value and a state dot (.status.card.<server|account|activity>.<caption|value|dot>).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/gui_seams.hpp"

namespace bridge {

class TkCalls;
class TextFit;
struct UserTokens;
struct ActivityChange;
struct TransferProgress;

class StatusCard {
 public:
  // Builds the card below `parent`: "Starting…", "Not Connected", "Idle".
  StatusCard(TkCalls& tk, TextFit& fit, const std::string& parent, TimerSource after);

  void show_server_running();
  void show_server_error(const std::string& text);
  // Connected (the user name, else "Connected") or "Not Connected".
  void show_account(const std::optional<UserTokens>& tokens);
  // The bridge cannot sign in (no OAuth client): "Not Set Up" in pink for good, as
  // the settings are read at start. Hovering shows `tooltip`; a click, or Return or
  // Space on the focused row, runs `open_settings`.
  void show_not_set_up(const std::string& tooltip, std::function<void()> open_settings);
  bool not_set_up() const { return not_set_up_; }
  // The card's actions in reading order: the Account row while it is one.
  std::vector<std::string> actions() const;
  // Sets the Activity row; a change with a return to Idle arms its timer, which is
  // never cancelled: it fires at its time whatever the row shows by then.
  void show_activity(const ActivityChange& change);
  // A transfer of the upload in progress: a bar under the Activity row, determinate
  // when the size is known. Shown only while the row says "Uploading"; it goes when
  // the row changes to anything else.
  void show_progress(const TransferProgress& progress);
  // The width the rows need to show their captions and fixed values whole.
  int needed_width();
  // Called after the card changed its height (the progress bar came or went).
  void on_height_change(std::function<void()> callback) { height_changed_ = std::move(callback); }

 private:
  struct Row {
    std::string dot;
    std::string value;
    // What the row shows: set again unchanged, it is not drawn again.
    std::string text, colour, dot_colour, tip;
  };
  Row add_row(const std::string& name, const std::string& caption);
  void add_separator();
  // `tip`, when given, shows on hover (the whole text otherwise, when it is shortened).
  void set_row(Row& row, const std::string& text, const std::string& colour, const std::string& dot_colour,
               const std::string& tip = "");
  void build_progress();
  void hide_progress();

  TkCalls& tk_;
  TextFit& fit_;
  TimerSource after_;
  std::string card_;
  Row server_;
  Row account_;
  Row activity_;
  bool uploading_ = false;
  bool not_set_up_ = false;
  std::string progress_row_, progress_bar_, progress_text_;
  std::string progress_mode_;  // "" while hidden, else the bar's mode
  std::function<void()> height_changed_;
};

}  // namespace bridge
