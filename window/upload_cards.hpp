#pragma once
// The two card layouts of an upload record (the latest card and a history card) and
// the actions on their links.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "window/card_actions.hpp"
#include "window/gui_seams.hpp"

namespace bridge {

class SessionUploadIds;
class TkCalls;
class TokenStore;
class TextFit;

// Whether a history card has the delete mark: a finished record, or one an earlier run
// left "processing" (nothing in this run will settle it). This run's uploads in
// progress keep theirs until their outcome is recorded, and so do all of them while
// another copy of the program runs the service: any may be one of its uploads.
bool card_can_be_removed(const std::string& status, const std::string& id, bool started_this_run,
                         bool another_copy_runs);

class UploadCards {
 public:
  using RemoveRecord = std::function<void(const std::string& record_id)>;
  UploadCards(TkCalls& tk, TextFit& fit, const TokenStore& tokens, const SessionUploadIds& this_run,
              const GuiSeams& seams, TimerSource after, RemoveRecord remove);

  // The large card of the newest finished upload, built at the path `card` and packed
  // into its parent.
  void build_latest_card(const std::string& card, const nlohmann::ordered_json& record);
  // A compact card built at the path `card`, not yet placed. Its widgets are named
  // after it, so a card built again at the same path makes no new names.
  void build_history_card(const std::string& card, const nlohmann::ordered_json& record);
  // Destroys a card and forgets the actions of its links.
  void destroy_card(const std::string& card);
  // Cards built from now on keep every upload in progress (see card_can_be_removed),
  // until this copy runs the service itself.
  void another_copy_runs(bool runs) { another_copy_runs_ = runs; }
  // The width a window needs to show the link rows of both cards whole.
  int needed_width();

 private:
  void build_links(const std::string& card, const std::string& row, const nlohmann::ordered_json& record, int size,
                   const std::string& separator);
  void build_history_row3(const std::string& card, const nlohmann::ordered_json& record, const std::string& status);
  // "Converted from OBJ" and the like, with the detail in its tooltip; nothing when
  // the model went as it came.
  void add_preparation_line(const std::string& card, const nlohmann::ordered_json& record, int size);
  void check_account_and_open(const nlohmann::ordered_json& record, const std::string& url);
  void copy_asset_id(const std::string& asset_id, const std::string& link_label);

  TkCalls& tk_;
  TextFit& fit_;
  const TokenStore& tokens_;
  const SessionUploadIds& this_run_;
  const GuiSeams& seams_;
  TimerSource after_;
  RemoveRecord remove_;
  CardActions actions_;
  bool another_copy_runs_ = false;
};

}  // namespace bridge
