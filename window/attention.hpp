#pragma once
// Asking for the user's attention when an upload ends while the window is minimized or
// not focused: the urgency hint on X11 (WM_HINTS), a flashing taskbar button on Windows
// (FlashWindowEx), a Dock request on macOS (requestUserAttention). It ends when the
// window gets the focus.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "server/history/upload_record.hpp"

namespace bridge {

class SessionUploadIds;
class TkCalls;

// Sets (`wanted`) or clears the platform's request for attention on the main window.
using AttentionCall = std::function<void(TkCalls& tk, bool wanted)>;
void ask_attention_of_system(TkCalls& tk, bool wanted);

// Ids of this run's records that have finished (completed or failed) and are not in
// `told` yet; they are added to it.
std::vector<std::string> newly_finished(const std::vector<UploadRecord>& records, const SessionUploadIds& this_run,
                                        std::set<std::string>& told);

class Attention {
 public:
  Attention(TkCalls& tk, const std::string& toplevel, AttentionCall call);
  // An upload ended: asks for attention unless the window is in front and focused.
  void upload_ended();
  bool asking() const { return asking_; }

 private:
  void focused();

  TkCalls& tk_;
  std::string toplevel_;
  AttentionCall call_;
  bool asking_ = false;
};

}  // namespace bridge
