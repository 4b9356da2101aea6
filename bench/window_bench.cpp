// The window's two heavy moments, in CPU time of the whole process:
// 1. opening the history with 200 records (the window builds the cards of the first
//    16, more as the list is scrolled), against a plain Tcl/Tk script that builds the
//    same 16 cards, in the same run;
// 2. a burst of 40 uploads (added, then completed) posted by another thread while the
//    list is open: how long after the last event the window is idle again, and the CPU
//    the whole burst took (the service thread's part too), against the script's 16 cards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <tcl.h>
#include <tk.h>

#include "tests/support/gui_services.hpp"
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
proc build_all {n} {
  foreach w [winfo children .list.inner] { destroy $w }
  for {set i 0} {$i < $n} {incr i} { card .list.inner $i }
}
toplevel .list
canvas .list.canvas -height 1
pack .list.canvas -fill both -expand 1
frame .list.inner
.list.canvas create window 0 0 -window .list.inner -anchor nw
)TCL";

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The window thread's own share (this thread's).
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

nlohmann::ordered_json record(const std::string& id, const std::string& status, const std::string& name) {
  nlohmann::ordered_json r = {{"id", id},         {"displayName", name},      {"createdAt", "2025-03-05T14:07:09"},
                              {"status", status}, {"assetId", nullptr},       {"assetUrl", nullptr},
                              {"error", nullptr}, {"robloxUsername", "ann_1"}};
  if (status == "completed") {
    r["assetId"] = "4242";
    r["assetUrl"] = "https://create.roblox.com/dashboard/creations/store/4242/configure";
  }
  return r;
}

struct BenchWindow {
  std::unique_ptr<bridge::BridgeService> state;
  std::unique_ptr<bridge::BridgeGUI> gui;
  void toggle() {
    auto& tk = gui->tk();
    tk.call(bridge::TkCalls::split_list(tk.call({"bind", ".history.toggle.title", "<Button-1>"})));
  }
};

BenchWindow open_window(const std::filesystem::path& history) {
  BenchWindow w;
  w.state = std::make_unique<bridge::BridgeService>(bridge::Settings{}, history);
  w.gui = std::make_unique<bridge::BridgeGUI>(bridge::gui_services(*w.state), 5330);
  w.gui->tk().call({"update"});
  return w;
}

// Handles events until a millisecond passes with nothing to do.
void run_until_idle() {
  for (;;) {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) return;
  }
}

// The cards the window builds when the list opens.
constexpr int first_cards = 16;

}  // namespace

int main() {
  constexpr int rounds = 7;
  const auto folder = std::filesystem::temp_directory_path() / ("bridge-window-bench-" + std::to_string(getpid()));
  const auto history = folder / "upload-history.json";
  {
    bridge::UploadHistory seed(history);
    for (int i = 0; i < 200; ++i)
      seed.add(
          bridge::UploadRecord::from_json(record("op" + std::to_string(i), "completed", "Chair " + std::to_string(i))));
  }

  // 1. Opening the history: a fresh window each round, so that every card is built.
  std::vector<double> bridge_ms, reference_ms;
  for (int round = 0; round < rounds; ++round) {
    BenchWindow w = open_window(history);
    bridge::TkCalls& tk = w.gui->tk();
    if (Tcl_Eval(tk.interp(), reference_script) != TCL_OK) {
      std::fprintf(stderr, "reference script: %s\n", Tcl_GetStringResult(tk.interp()));
      return 1;
    }
    Tcl_Eval(tk.interp(), "update");
    double t0 = cpu_ms();
    w.toggle();
    tk.call({"update"});
    bridge_ms.push_back(cpu_ms() - t0);

    t0 = cpu_ms();
    Tcl_Eval(tk.interp(), ("build_all " + std::to_string(first_cards) + "; update").c_str());
    reference_ms.push_back(cpu_ms() - t0);
  }
  const double open = median(bridge_ms), reference = median(reference_ms);
  std::printf("open the history with 200 records, process CPU (median of %d)\n", rounds);
  std::printf("  bridge window:       %7.1f ms (goal <= 250 ms)\n", open);
  std::printf("  plain Tcl/Tk script: %7.1f ms (the same %d cards)\n", reference, first_cards);
  std::printf("  ratio bridge/script: %7.2f\n", open / reference);

  // 2. A burst of 40 uploads with the list open (200 records already). The window
  // thread waits for events as its event loop does.
  std::vector<double> idle_ms, burst_cpu_ms, window_cpu_ms;
  for (int round = 0; round < 3; ++round) {
    BenchWindow w = open_window(history);
    w.toggle();
    w.gui->tk().call({"update"});
    run_until_idle();
    bool done = false;
    Clock::time_point last_event;
    const double first_cpu = cpu_ms(), first_window_cpu = thread_cpu_ms();
    std::thread service([&] {
      for (int i = 0; i < 40; ++i) {
        const std::string id = "burst" + std::to_string(round) + "_" + std::to_string(i);
        w.state->uploads().session_ids().add(id);
        w.state->history().add(bridge::UploadRecord::from_json(record(id, "processing", "Burst " + std::to_string(i))));
        w.gui->post_upload_event();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.state->history().update(
            id, {.status = bridge::UploadStatus::completed, .asset_id = "1", .asset_url = "https://x/1"});
        w.gui->post_upload_event();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      last_event = Clock::now();
      w.gui->post([&done] { done = true; });
    });
    while (!done) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    service.join();
    run_until_idle();
    idle_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - last_event).count());
    burst_cpu_ms.push_back(cpu_ms() - first_cpu);
    window_cpu_ms.push_back(thread_cpu_ms() - first_window_cpu);
    // The window shows the newest upload on top.
    bridge::TkCalls& tk = w.gui->tk();
    const auto cards = bridge::TkCalls::split_list(tk.call({"pack", "slaves", ".content.list.canvas.cards"}));
    if (cards.empty() || tk.call({cards.front() + ".row1.name", "cget", "-text"}) != "Burst 39") {
      std::fprintf(stderr, "the newest upload is not on top\n");
      return 2;
    }
  }
  std::printf("a burst of 40 uploads (80 upload events) with 200 records open (median of 3)\n");
  std::printf("  idle after the last event: %7.1f ms (goal < 2000 ms)\n", median(idle_ms));
  std::printf("  CPU of the whole burst:    %7.1f ms = %.2f x the script's %d cards\n", median(burst_cpu_ms),
              median(burst_cpu_ms) / reference, first_cards);
  std::printf("    of it the window thread: %5.1f ms = %.2f x the script's %d cards\n", median(window_cpu_ms),
              median(window_cpu_ms) / reference, first_cards);
  std::filesystem::remove_all(folder);
  return 0;
}
