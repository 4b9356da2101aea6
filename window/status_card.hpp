#pragma once
// The status card: the Server, Roblox Account and Activity rows, each a caption, a
// value and a state dot (.status.card.<server|account|activity>.<caption|value|dot>).
#include <optional>
#include <string>

#include "window/gui_seams.hpp"

namespace bridge {

class TkCalls;
struct UserTokens;
struct ActivityChange;

class StatusCard {
 public:
  // Builds the card below `parent`: "Starting…", "Not Connected", "Idle".
  StatusCard(TkCalls& tk, const std::string& parent, TimerSource after);

  void show_server_running();
  void show_server_error(const std::string& text);
  // Connected (the user name, else "Connected") or "Not Connected".
  void show_account(const std::optional<UserTokens>& tokens);
  // Sets the Activity row; a change with a return to Idle arms its timer, which is
  // never cancelled: it fires at its time whatever the row shows by then.
  void show_activity(const ActivityChange& change);

 private:
  struct Row {
    std::string dot;
    std::string value;
  };
  Row add_row(const std::string& name, const std::string& caption);
  void add_separator();
  void set_row(const Row& row, const std::string& text, const std::string& colour, const std::string& dot_colour);

  TkCalls& tk_;
  TimerSource after_;
  std::string card_;
  Row server_;
  Row account_;
  Row activity_;
};

}  // namespace bridge
