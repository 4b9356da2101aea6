#pragma once
// The two card layouts of an upload record (the latest card and a history card) and
// the actions on their links.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/history/upload_record.hpp"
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
bool card_can_be_removed(std::optional<UploadStatus> status, const std::string& id, bool started_this_run,
                         bool another_copy_runs);

class UploadCards {
 public:
  using RemoveRecord = std::function<void(const std::string& record_id)>;
  UploadCards(TkCalls& tk, TextFit& fit, const TokenStore& tokens, const SessionUploadIds& this_run,
              const GuiSeams& seams, TimerSource after, RemoveRecord remove);

  // The large card of the newest finished upload at the path `card`, packed into its
  // parent. Built the first time; after that the same widgets show the record given
  // (texts, colours, links), and only what changed is touched.
  void show_latest_card(const std::string& card, const UploadRecord& record);
  // A compact card at the path `card`, not placed here; built, then updated, the same way.
  void show_history_card(const std::string& card, const UploadRecord& record);
  // Destroys a card and forgets the actions of its links.
  void destroy_card(const std::string& card);
  // Cards shown from now on keep every upload in progress (see card_can_be_removed),
  // until this copy runs the service itself.
  void another_copy_runs(bool runs) { another_copy_runs_ = runs; }
  // The width a window needs to show the link rows of both cards whole.
  int needed_width();

 private:
  struct ShownLabel {
    std::string text, whole, fg;
  };
  // What a card's widgets show, to touch only what changes.
  struct ShownCard {
    std::set<std::string> frames;              // made
    std::map<std::string, ShownLabel> labels;  // made, by path
    std::string dot_colour;
    std::map<std::string, std::vector<std::string>> packed;  // by container: what repack() packed, in order
    std::string actions;                                     // what the link actions were bound for
  };
  using Placement = std::vector<std::pair<std::string, std::vector<std::string>>>;  // paths and pack options
  // The card's record of what it shows; a card whose widgets went is built again.
  ShownCard& shown_card(const std::string& card, bool& fresh);
  void make_frame(ShownCard& shown, const std::string& path, const std::vector<std::string>& pack);
  // Makes the label at `path` once (with `options` and its font); then sets its text and
  // colour where they changed. `fitted`: shortened to its room (TextFit), `whole` the
  // text before the caller's own shortening.
  void make_label_once(ShownCard& shown, const std::string& path, const std::string& font, const std::string& fg,
                       const std::vector<std::string>& options = {}, const std::string& text = "");
  // True when the text changed.
  bool set_label(ShownCard& shown, const std::string& path, const std::string& text, const std::string& fg, bool fitted,
                 const std::string& whole = "");
  // Packs `wanted`, in order, where `container` had what it packed before; false when
  // that was the same already.
  bool repack(ShownCard& shown, const std::string& container, const Placement& wanted);
  // Tab goes through a row's actions in the order of its widgets (their stacking order),
  // not where they stand: a widget made later than one it stands before is raised over
  // it, so that `paths`, given in reading order, read so.
  void keep_reading_order(const std::vector<std::string>& paths);
  // The links of a completed record in `row`, made where missing.
  Placement links(ShownCard& shown, const std::string& row, const UploadRecord& record, int size,
                  const std::string& separator);
  // Binds the links in `row` and the delete mark (when there is one) to this record.
  void bind_actions(const std::string& card, ShownCard& shown, const std::string& row, const UploadRecord& record,
                    const std::string& delete_mark);
  // "Converted from OBJ" and the like, with the detail in its tooltip: the label, made
  // where missing; nothing when the model went as it came.
  std::optional<std::string> preparation_line(ShownCard& shown, const std::string& card, const UploadRecord& record);
  void check_account_and_open(const std::string& owner, const std::string& url);
  void copy_asset_id(const std::string& asset_id, const std::string& link_label);

  TkCalls& tk_;
  TextFit& fit_;
  const TokenStore& tokens_;
  const SessionUploadIds& this_run_;
  const GuiSeams& seams_;
  TimerSource after_;
  RemoveRecord remove_;
  CardActions actions_;
  std::map<std::string, ShownCard> shown_;  // by card path
  bool another_copy_runs_ = false;
};

}  // namespace bridge
