// The window in daily use on a desktop: under a reparenting window manager it stays
// where it is; Clear All is safe with the keyboard and from a scrolled list; upload
// events are coalesced and change only the cards whose records changed, under names
// that are reused; failures and waits show; shortened texts can be read whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "tests/support/gui_services.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#if !defined(_WIN32) && !defined(__APPLE__)  // X11 alone
#include "tests/window/x_server.hpp"
#endif
#include "tests/support/history_records.hpp"
#include "window/bridge_gui.hpp"
#include "window/text_fit.hpp"
#include "window/theme.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;
namespace paths = testing::paths;

using testing::test_record;

std::vector<ordered_json> completed_records(int n) {
  std::vector<ordered_json> records;
  for (int i = n; i-- > 0;) records.push_back(test_record("op" + std::to_string(i), "completed"));
  return records;
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The sanitizers hold freed memory in quarantine, so resident size says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class DailyUse : public ::testing::Test {
 protected:
  ~DailyUse() override {
    gui.reset();
    state.reset();
    std::filesystem::remove_all(history_path.parent_path());
  }

  void open(const std::vector<ordered_json>& records = {}, bool real_message_boxes = false) {
    if (!records.empty()) {
      UploadHistory seed(history_path);
      for (auto it = records.rbegin(); it != records.rend(); ++it) seed.add(testing::record_of(*it));
    }
    state = std::make_unique<BridgeService>(testing::test_settings(), history_path);
    GuiSeams seams = default_gui_seams();
    seams.show_warning = [](TkCalls&, const std::string&, const std::string&) {};
    if (!real_message_boxes) seams.ask_yes_no = [](TkCalls&, const std::string&, const std::string&) { return true; };
    seams.now_ms = [this] { return now_ms; };
    seams.after = timers.source();
    seams.steady_ms = timers.clock();
    gui = std::make_unique<BridgeGUI>(gui_services(*state), testing::free_port(), seams);
    gui->start();
    settle();
  }

  TkCalls& tk() { return gui->tk(); }
  testing::WidgetReader read() { return testing::WidgetReader(tk()); }
  int number(const std::vector<std::string>& words) { return std::stoi(tk().call(words)); }
  // Lets the window manager answer too: it moves and resizes the window asynchronously.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      tk().call({"update"});
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }
  void toggle() {
    read().click(paths::title);
    settle();
  }
  std::vector<std::string> cards() { return read().packed(paths::cards); }
  std::string activity() { return read().text(paths::status_value("activity")); }
  static void print(const std::string& line) { std::cout << line << std::endl; }
  // The window thread takes the printed lines in (at once, or when the rest of the
  // 80 ms since its last drain has passed).
  void drain() {
    tk().process_pending_events();
    timers.advance(80);
  }
  void upload(const std::string& id, const ordered_json& change, bool add) {
    state->uploads().session_ids().add(id);
    if (add) {
      state->history().add(testing::record_of(change));
    } else {
      state->history().update(id, testing::update_of(change));
    }
    gui->post_upload_event();
    tk().process_pending_events();
  }

  std::filesystem::path history_path = testing::scratch_history_path();
  testing::FakeTimers timers;
  std::unique_ptr<BridgeService> state;
  std::unique_ptr<BridgeGUI> gui;
  std::int64_t now_ms = 1700000000000;
};

// openbox on an Xvfb of its own: X11 only (Windows and Aqua place the frame themselves).
#if !defined(_WIN32) && !defined(__APPLE__)
// Where the window manager's frame and the window's inside are on the screen.
struct Place {
  std::string outer;  // the "+x+y" of wm geometry: the frame's outside
  int inside_x, inside_y;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << p.outer << " inside " << p.inside_x << "," << p.inside_y;
}

TEST_F(DailyUse, UnderAWindowManagerTheWindowNeverMovesByItself) {
  testing::DisplayScope display(testing::x_display(1920, 1080, 96, true));
  open();
  auto place = [&] {
    const std::string geometry = tk().call({"wm", "geometry", "."});
    return Place{geometry.substr(geometry.find('+')), number({"winfo", "rootx", "."}), number({"winfo", "rooty", "."})};
  };
  // Wait until openbox has framed the window: the inside then lies below a title bar.
  for (int i = 0; i < 100 && number({"winfo", "rooty", "."}) <= 50; ++i) settle();
  const Place start = place();
  ASSERT_GT(start.inside_y, 50) << "not reparented: " << start;

  for (int i = 0; i < 10; ++i) toggle();
  EXPECT_EQ(place(), start) << "after 10 toggles";
  // The latest card appearing grows the window; the bar of a transfer comes and goes.
  upload("op1", test_record("op1", "processing"), true);
  print("[Upload] Starting: Chair");
  drain();
  gui->post_transfer_progress({1000, 0});
  tk().process_pending_events();
  settle();
  upload("op1", {{"status", "completed"}, {"assetId", "4242"}, {"assetUrl", "https://hub/4242"}}, false);
  settle();
  ASSERT_NE(read().label_with(paths::latest, "Copy Asset ID"), "");
  EXPECT_EQ(place(), start) << "after a transfer and the latest card";
  toggle();
  toggle();
  EXPECT_EQ(place(), start) << "after two more toggles";
}
#endif

TEST_F(DailyUse, TheProgressBarLeavesNoBandAndWaitsForRobloxAsProcessing) {
  open();
  // The latest card makes the collapsed window grow to fit it; the bar then grows it more.
  upload("op0", test_record("op0", "completed"), true);
  settle();
  const std::string row = ".status.card.progress", bar = row + ".bar", text = row + ".text";
  const int before = number({"winfo", "height", "."});
  print("[Upload] Starting: Chair");
  drain();
  gui->post_transfer_progress({500, 1000, true});
  tk().process_pending_events();
  settle();
  EXPECT_EQ(tk().call({bar, "cget", "-mode"}), "determinate");
  EXPECT_EQ(read().text(text), "Sending to Roblox 0 of 1 KB");
  EXPECT_GT(number({"winfo", "height", "."}), before);
  gui->post_transfer_progress({1000, 1000, true});  // all sent: Roblox works on it now
  tk().process_pending_events();
  EXPECT_EQ(tk().call({bar, "cget", "-mode"}), "indeterminate");
  EXPECT_EQ(read().text(text), "Processing\u2026");
  gui->post_transfer_progress({1000, 1000, false});  // a finished download is no wait for Roblox
  tk().process_pending_events();
  EXPECT_EQ(tk().call({bar, "cget", "-mode"}), "determinate");

  print("[Poll] Upload completed!");
  drain();
  settle();
  EXPECT_EQ(tk().call({"winfo", "manager", row}), "");
  // The content fits the height the window had before: no empty band below the footer.
  EXPECT_EQ(number({"winfo", "height", "."}), before);
  const std::string footer = ".footer";
  EXPECT_EQ(number({"winfo", "y", footer}) + number({"winfo", "height", footer}), before);
}

TEST_F(DailyUse, AnImportThatEndsInAnErrorAnswerShowsUploadFailed) {
  open();
  print("[Upload] Starting: Broken Lamp");
  drain();
  ASSERT_EQ(activity(), "Uploading \"Broken Lamp\"\u2026");
  gui->post_import_failed();
  tk().process_pending_events();
  EXPECT_EQ(activity(), "Upload Failed");
  EXPECT_EQ(read().fg(paths::status_value("activity")), theme::C_PINK);
  timers.advance(8000);
  EXPECT_EQ(activity(), "Idle");
}

TEST_F(DailyUse, AQuickFailureEndsOnUploadFailedThoughItsStartLineIsDrainedLater) {
  // The download fails at once: the start line (and the reason line, when there is one)
  // wait in the feed while the failure is already posted.
  open();
  for (const bool reason_line : {false, true}) {
    print("[Upload] Starting: Broken Lamp");
    if (reason_line) print("[Upload] Failed: Failed to download model: 404");
    gui->post_import_failed();
    tk().process_pending_events();
    EXPECT_EQ(activity(), "Upload Failed") << reason_line;
    drain();
    EXPECT_EQ(activity(), "Upload Failed") << reason_line;
    EXPECT_EQ(read().fg(paths::status_value("activity")), theme::C_PINK);
    timers.advance(8000);
    EXPECT_EQ(activity(), "Idle") << reason_line;
  }
}

// Tk draws this question itself on X11 only; on Windows and macOS it is the system's own
// box (with No as its default through the same -default option), out of Tcl's reach.
#if !defined(_WIN32) && !defined(__APPLE__)
TEST_F(DailyUse, ReturnInTheClearAllQuestionKeepsTheHistory) {
  open({test_record("a", "completed"), test_record("b", "failed")}, true);
  toggle();
  // The question is modal: answer it with Return from Tcl timers while it waits; a
  // box still open later is closed with No so that the test ends either way.
  tk().call({"set", "::fallback", "0"});
  tk().call({"set", "::focused", ""});
  // Waits until the box has its buttons, then presses Return on its default button
  // (the one drawn as default, which the box also gives the focus).
  tk().call({"proc", "answer_with_return", "tries",
             "set w .__tk__messagebox\n"
             "foreach b [list $w.yes $w.no] {\n"
             "  if {[winfo exists $b] && [$b cget -default] eq {active}} {\n"
             "    set ::focused $b; focus -force $b; update; event generate $b <Key-Return>; return\n"
             "  }\n"
             "}\n"
             "if {$tries > 0} {after 50 [list answer_with_return [expr {$tries - 1}]]}"});
  tk().call({"after", "100", "answer_with_return 200"});
  tk().call(
      {"after", "15000", "if {[winfo exists .__tk__messagebox]} {set ::fallback 1; .__tk__messagebox.no invoke}"});
  read().click(paths::clear);
  settle();
  EXPECT_EQ(tk().call({"set", "::fallback"}), "0");
  EXPECT_EQ(tk().call({"set", "::focused"}), ".__tk__messagebox.no");
  EXPECT_EQ(testing::elements_of(state->history().get_all()).size(), 2u);
  EXPECT_EQ(cards().size(), 2u);
}
#endif

TEST_F(DailyUse, ClearAllFromAScrolledListShowsTheHintAtTheTop) {
  open(completed_records(40));
  toggle();
  for (int i = 0; i < 60; ++i) testing::wheel_notch(tk(), cards()[3], 1);
  settle();
  ASSERT_GT(number({paths::canvas, "canvasy", "0"}), 0);
  read().click(paths::clear);
  settle();
  EXPECT_EQ(number({paths::canvas, "canvasy", "0"}), 0);
  const std::string hint =
      read().label_with(paths::cards, "No uploads yet.\nSend a model from Ondrix Workspace to get started.");
  ASSERT_NE(hint, "");
  EXPECT_EQ(tk().call({"winfo", "ismapped", hint}), "1");
  // A card added later is in view at once.
  upload("op1", test_record("op1", "completed"), true);
  settle();
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(number({"winfo", "y", cards()[0]}) - number({paths::canvas, "canvasy", "0"}), 0);
}

TEST_F(DailyUse, ScrollPositionStaysInRangeWhenTheListShrinksBelowTheView) {
  open(completed_records(30));
  toggle();
  for (int i = 0; i < 30; ++i) {
    testing::wheel_notch(tk(), cards()[3], 1);
    settle();  // the notches of a real wheel come with idle time between them
  }
  // Scrolled all the way, the last card ends at the bottom of the view, not above it
  // and not past it.
  ASSERT_EQ(cards().size(), 30u);
  EXPECT_EQ(number({paths::canvas, "canvasy", "0"}) + number({"winfo", "height", paths::canvas}),
            number({"winfo", "reqheight", paths::cards}));
  // Delete from the end until the list is shorter than where the view was.
  for (int i = 0; i < 25; ++i) {
    now_ms += 1000;
    read().click(read().label_with(cards().back(), " \u2715 "));
  }
  settle();
  const int content = number({"winfo", "reqheight", paths::cards});
  const int visible = number({"winfo", "height", paths::canvas});
  const int top = number({paths::canvas, "canvasy", "0"});
  EXPECT_LE(top + visible, std::max(content, visible)) << top << " " << visible << " " << content;
  EXPECT_GE(top, 0);
}

TEST_F(DailyUse, ASecondClickOnTheDeleteMarkWithin400MsIsIgnored) {
  open({test_record("a", "completed"), test_record("b", "completed"), test_record("c", "completed")});
  toggle();
  read().click(read().label_with(cards()[0], " \u2715 "));
  now_ms += 150;  // the next card's mark now lies under the pointer
  read().click(read().label_with(cards()[0], " \u2715 "));
  EXPECT_EQ(testing::elements_of(state->history().get_all()).size(), 2u);
  now_ms += 400;
  read().click(read().label_with(cards()[0], " \u2715 "));
  EXPECT_EQ(testing::elements_of(state->history().get_all()).size(), 1u);
}

TEST_F(DailyUse, HoveringAShortenedTextShowsItWhole) {
  const std::string name = "A model with a name much longer than the card";
  ordered_json failed = test_record("a", "failed", name);
  failed["error"] = std::string(70, 'E');
  open({failed, test_record("b", "completed", "Short")});
  toggle();
  const std::string shown = cards()[0] + ".row1.name";
  ASSERT_EQ(read().text(shown), name.substr(0, 26) + "\u2026");
  const std::string error = cards()[0] + ".row3.error";
  ASSERT_TRUE(read().text(error).ends_with("\u2026"));
  struct Case {
    std::string label, whole;
  } cases[] = {
      {shown, name},
      {error, std::string(70, 'E')},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.label, "");
    tk().call({"event", "generate", c.label, "<Enter>"});
    timers.advance(499);
    settle();
    EXPECT_NE(tk().call({"winfo", "exists", ".tooltip"}) == "1" ? tk().call({"winfo", "ismapped", ".tooltip"}) : "0",
              "1");
    timers.advance(1);
    settle();
    EXPECT_EQ(tk().call({"winfo", "ismapped", ".tooltip"}), "1");
    EXPECT_EQ(read().text(".tooltip.text"), c.whole);
    tk().call({"event", "generate", c.label, "<Leave>"});
    settle();
    EXPECT_EQ(tk().call({"winfo", "ismapped", ".tooltip"}), "0");
  }
  // A text shown whole has no tooltip; leaving before the delay shows none either.
  const std::string whole = cards()[1] + ".row1.name";
  ASSERT_EQ(read().text(whole), "Short");
  tk().call({"event", "generate", whole, "<Enter>"});
  timers.advance(600);
  settle();
  EXPECT_EQ(tk().call({"winfo", "ismapped", ".tooltip"}), "0");
  tk().call({"event", "generate", shown, "<Enter>"});
  tk().call({"event", "generate", shown, "<Leave>"});
  timers.advance(600);
  settle();
  EXPECT_EQ(tk().call({"winfo", "ismapped", ".tooltip"}), "0");
}

TEST(TooltipPlace, StaysOnTheScreenNearThePointer) {
  const TipPlace screen{1920, 1080}, offset{12, 16}, tip{300, 40};
  struct Case {
    const char* where;
    TipPlace pointer, expected;
  } cases[] = {
      {"room everywhere: below and right", {100, 100}, {112, 116}},
      {"near the right edge: ends at it", {1800, 100}, {1620, 116}},
      {"near the bottom: above the pointer", {100, 1060}, {112, 1004}},
      {"bottom right corner", {1915, 1075}, {1620, 1019}},
  };
  for (const auto& c : cases) {
    const TipPlace at = place_tip(c.pointer, tip, screen, offset);
    EXPECT_EQ(at.x, c.expected.x) << c.where;
    EXPECT_EQ(at.y, c.expected.y) << c.where;
  }
  // A tip wider or taller than the screen starts at its left and top edge.
  const TipPlace huge = place_tip({500, 500}, {2500, 1500}, screen, offset);
  EXPECT_EQ(huge.x, 0);
  EXPECT_EQ(huge.y, 0);
}

TEST_F(DailyUse, UploadEventsChangeOnlyTheCardsWhoseRecordsChanged) {
  open(completed_records(5));
  toggle();
  const auto before = cards();
  std::vector<std::string> ids;
  for (const auto& card : before) ids.push_back(tk().call({"winfo", "id", card + ".row1.name"}));

  upload("new", test_record("new", "processing", "Lamp"), true);
  auto now = cards();
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(read().texts(now[0])[0], "Lamp");
  // The older cards are the same widgets as before, in the same order below it.
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(tk().call({"winfo", "id", before[i] + ".row1.name"}), ids[i]);
  const auto order = TkCalls::split_list(tk().call({"pack", "slaves", paths::cards}));
  ASSERT_EQ(order.size(), 6u);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(order[i + 1], before[i]);

  // A changed record changes its card in place.
  upload("new", {{"status", "completed"}, {"assetId", "7"}, {"assetUrl", "https://hub/7"}}, false);
  const auto changed = TkCalls::split_list(tk().call({"pack", "slaves", paths::cards}));
  EXPECT_EQ(changed, order);
  EXPECT_EQ(read().texts(order[0])[1], "Done");
  EXPECT_EQ(tk().call({"winfo", "id", before[0] + ".row1.name"}), ids[0]);
}

TEST_F(DailyUse, ABurstOfUploadEventsIsOneRedrawWithTheNewestUpload) {
  open(completed_records(3));
  toggle();
  tk().call({"rename", paths::count, "bridge_real_count"});
  tk().call({"proc", paths::count, "args", "incr ::count_calls; uplevel 1 [list bridge_real_count {*}$args]"});
  tk().call({"set", "::count_calls", "0"});
  std::thread service([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string id = "burst" + std::to_string(i);
      state->uploads().session_ids().add(id);
      state->history().add(testing::record_of(test_record(id, "processing", "Burst " + std::to_string(i))));
      gui->post_upload_event();
    }
  });
  service.join();
  tk().process_pending_events();
  EXPECT_EQ(tk().call({"set", "::count_calls"}), "1");
  EXPECT_EQ(tk().call({"bridge_real_count", "cget", "-text"}), "(43)");
  EXPECT_EQ(activity(), "Uploading \"Burst 39\"\u2026");
  EXPECT_EQ(read().texts(cards()[0])[0], "Burst 39");
}

TEST_F(DailyUse, CardNamesAreReusedSoManyUploadsWithTheListOpenKeepMemoryFlat) {
  open(completed_records(150));
  toggle();
  auto cycle = [&](int i) {
    const std::string id = "cycle" + std::to_string(i);
    upload(id, test_record(id, "processing", "Cycle " + std::to_string(i)), true);
    upload(id, {{"status", "completed"}, {"assetId", "9"}, {"assetUrl", "https://hub/9"}}, false);
    now_ms += 1000;
    read().click(read().label_with(cards().back(), " \u2715 "));  // the list keeps its length
  };
  for (int i = 0; i < 30; ++i) cycle(i);  // warm up Tk's caches
  settle();
  const long start_kb = resident_kb();
  for (int i = 30; i < 180; ++i) cycle(i);
  settle();
  const long grown_kb = resident_kb() - start_kb;
  if (!sanitized) {
    EXPECT_LE(grown_kb, 8 * 1024) << "grew by " << grown_kb << " KB over 150 uploads";
  }
  // Slot names stay within the list's length.
  for (const auto& card : cards()) EXPECT_LE(std::atoi(card.substr(card.rfind(".c") + 2).c_str()), 151) << card;
}

TEST_F(DailyUse, TheWindowTellsTheDesktopItsProcessAndLeastWidth) {
  open();
  const auto least = TkCalls::split_list(tk().call({"wm", "minsize", "."}));
  ASSERT_EQ(least.size(), 2u);
  EXPECT_GE(std::stoi(least[0]), number({"winfo", "reqwidth", ".header.title"}));
  if (theme::ON_WINDOWS || theme::ON_MAC) return;  // _NET_WM_PID is X11's; the others know a window's process
  // The property sits on Tk's wrapper, the top-level X window the window manager
  // manages: the parent of the main window.
  auto run = [](const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    return output;
  };
  const std::string tree = run("xwininfo -children -id " + tk().call({"winfo", "id", "."}));
  const auto at = tree.find("Parent window id: ");
  ASSERT_NE(at, std::string::npos) << tree;
  const std::string wrapper = tree.substr(at + 18, tree.find(' ', at + 18) - at - 18);
  const std::string output = run("xprop -id " + wrapper + " _NET_WM_PID WM_CLASS");
  EXPECT_NE(output.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid()) + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\"OndrixRobloxBridge\""), std::string::npos) << output;
}

}  // namespace
}  // namespace bridge
