// Time to expand the history with 200 records in the real window (all cards built),
// against a plain Tcl/Tk script that builds the same widgets, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "server/http/http_app.hpp"
#include "server/routes.hpp"
#include "server/service_state.hpp"
#include "window/bridge_gui.hpp"

namespace {
using Clock = std::chrono::steady_clock;

// The same widgets as one completed history card, built by a script.
const char* reference_script = R"TCL(
proc card {parent i} {
  set f [list TkDefaultFont]
  set c [frame $parent.c$i -bg #1f1f1f -padx 8 -pady 8]
  frame $c.r1 -bg #1f1f1f; pack $c.r1 -fill x
  label $c.r1.n -text "Chair $i" -font "$f 9 bold" -fg #ffffff -bg #1f1f1f -anchor w; pack $c.r1.n -side left -fill x -expand 1
  frame $c.r1.b -bg #1f1f1f; pack $c.r1.b -side right
  canvas $c.r1.b.d -width 8 -height 8 -bg #1f1f1f -highlightthickness 0; pack $c.r1.b.d -side left -padx {0 4}
  $c.r1.b.d delete all; $c.r1.b.d create oval 1 1 7 7 -fill #C5F955 -outline ""
  label $c.r1.b.t -text Done -font "$f 8" -fg #C5F955 -bg #1f1f1f; pack $c.r1.b.t -side left
  label $c.t -text "Mar 05, 14:07  \u00b7  ann_1" -font "$f 8" -fg #888888 -bg #1f1f1f -anchor w; pack $c.t -fill x
  frame $c.r3 -bg #1f1f1f; pack $c.r3 -fill x -pady {4 0}
  set k 0
  foreach {text colour font} [list "Creator Hub" #C5F955 "$f 8 underline" "  \u2502  " #2a2a2a "$f 8" "Open in Studio" #C5F955 "$f 8 underline" "  \u2502  " #2a2a2a "$f 8" "Copy Asset ID" #C5F955 "$f 8 underline"] {
    label $c.r3.l[incr k] -text $text -font $font -fg $colour -bg #1f1f1f; pack $c.r3.l$k -side left
    if {$colour eq "#C5F955"} { $c.r3.l$k configure -cursor hand2; bind $c.r3.l$k <Button-1> [list set clicked $i] }
  }
  label $c.r3.x -text " \u2715 " -font "$f 9" -fg #888888 -bg #1f1f1f -cursor hand2; pack $c.r3.x -side right
  bind $c.r3.x <Button-1> [list set deleted $i]
  pack $c -fill x -pady {0 4}
}
proc build_all {} {
  foreach w [winfo children .list.inner] { destroy $w }
  for {set i 0} {$i < 200} {incr i} { card .list.inner $i }
}
toplevel .list
canvas .list.canvas -height 1
pack .list.canvas -fill both -expand 1
frame .list.inner
.list.canvas create window 0 0 -window .list.inner -anchor nw
)TCL";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int rounds = 15;
  const auto folder = std::filesystem::temp_directory_path() / ("bridge-window-bench-" + std::to_string(getpid()));
  const auto history = folder / "upload-history.json";
  {
    bridge::UploadHistory seed(history);
    for (int i = 0; i < 200; ++i)
      seed.add({{"id", "op" + std::to_string(i)},
                {"displayName", "Chair " + std::to_string(i)},
                {"createdAt", "2025-03-05T14:07:09"},
                {"status", "completed"},
                {"assetId", "4242"},
                {"assetUrl", "https://create.roblox.com/dashboard/creations/store/4242/configure"},
                {"error", nullptr},
                {"robloxUsername", "ann_1"}});
  }
  bridge::ServiceState state(bridge::Settings{}, history);
  const bridge::App app = bridge::make_app();
  bridge::BridgeGUI gui(state, app, 5330);
  bridge::TkCalls& tk = gui.tk();

  std::vector<double> bridge_ms, reference_ms;
  if (Tcl_Eval(tk.interp(), reference_script) != TCL_OK) {
    std::fprintf(stderr, "reference script: %s\n", Tcl_GetStringResult(tk.interp()));
    return 1;
  }
  // A click on the history title, as its binding runs it.
  const auto toggle_script = bridge::TkCalls::split_list(tk.call({"bind", ".history.toggle.title", "<Button-1>"}));
  auto toggle_history = [&] { tk.call(toggle_script); };
  for (int round = 0; round < rounds; ++round) {
    // Alternate the two so that drift on a shared machine hits both alike.
    auto t0 = Clock::now();
    toggle_history();
    tk.call({"update", "idletasks"});
    auto t1 = Clock::now();
    bridge_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    toggle_history();
    tk.call({"update"});

    t0 = Clock::now();
    Tcl_Eval(tk.interp(), "build_all; update idletasks");
    t1 = Clock::now();
    reference_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    Tcl_Eval(tk.interp(), "update");
  }
  const int widgets = std::stoi(tk.call({"llength", tk.call({"winfo", "children", ".list.inner"})}));
  const double b = median(bridge_ms), r = median(reference_ms);
  std::printf("expand the history with 200 records (median of %d)\n", rounds);
  std::printf("bridge window:      %7.1f ms\n", b);
  std::printf("plain Tcl/Tk script: %7.1f ms (%d cards)\n", r, widgets);
  std::printf("ratio bridge/script: %.2f (goal <= 1.2)\n", b / r);
  std::filesystem::remove_all(folder);
  return 0;
}
