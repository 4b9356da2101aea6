// The window on a Linux desktop at each screen size of the sizes table, with records
// that stress the layout: every text whole or shortened with "…", the latest card and
// the footer inside the collapsed window, the wheel, failures, progress, no `send`.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "tests/support/gui_services.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#if !defined(_WIN32) && !defined(__APPLE__)  // X11 alone
#include "tests/window/x_server.hpp"
#endif
#include "tests/support/history_records.hpp"
#include "window/bridge_gui.hpp"
#include "window/theme.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;
namespace paths = testing::paths;

const std::string LONG_USER = "a_long_roblox_name20";

ordered_json record(int i, const std::string& status, const std::string& name) {
  ordered_json r = {{"id", "op" + std::to_string(i)},
                    {"displayName", name},
                    {"createdAt", "2025-03-05T14:07:09"},
                    {"status", status},
                    {"assetId", nullptr},
                    {"assetUrl", nullptr},
                    {"error", nullptr},
                    {"robloxUsername", LONG_USER}};
  if (status == "completed") {
    r["assetId"] = "123456789012";
    r["assetUrl"] = "https://create.roblox.com/dashboard/creations/store/123456789012/configure";
  }
  if (status == "failed")
    r["error"] =
        "Roblox rejected the model: the mesh has too many triangles for an asset of this kind, "
        "and its textures exceed the size limit of the upload service";
  return r;
}

// 60 records, newest first: a completed one with a 28-character name, a failed one with
// a long error and a non-ASCII name, then a mix.
std::vector<ordered_json> stress_records() {
  std::vector<ordered_json> records{record(0, "completed", "WWWWWWWWWWWWWWWWWWWWWWWWWWWW"),
                                    record(1, "failed", "Стул на кухню с подлокотниками 椅子")};
  for (int i = 2; i < 60; ++i) {
    const char* status = i % 3 == 0 ? "failed" : i % 3 == 1 ? "completed" : "processing";
    records.push_back(record(i, status, "Medieval Wooden Chair Number " + std::to_string(i)));
  }
  return records;
}

class DesktopWindow : public ::testing::Test {
 protected:
  ~DesktopWindow() override {
    gui.reset();
    state.reset();
    std::filesystem::remove_all(history_path.parent_path());
  }

  void open(const std::vector<ordered_json>& records) {
    {
      UploadHistory seed(history_path);
      for (auto it = records.rbegin(); it != records.rend(); ++it) seed.add(testing::record_of(*it));
    }
    state = std::make_unique<BridgeService>(
        testing::test_settings(), history_path,
        ServiceSeams{.log = [this](std::string_view line) { log_lines.emplace_back(line); }});
    GuiSeams seams = default_gui_seams();
    seams.show_warning = [](TkCalls&, const std::string&, const std::string&) {};
    seams.ask_yes_no = [](TkCalls&, const std::string&, const std::string&) { return true; };
    seams.show_error = [this](TkCalls&, const std::string& title, const std::string& message) {
      errors.push_back(title + "|" + message);
    };
    seams.after = timers.source();
    seams.steady_ms = timers.clock();
    gui = std::make_unique<BridgeGUI>(gui_services(*state), testing::free_port(), seams);
    settle();
  }

  TkCalls& tk() { return gui->tk(); }
  testing::WidgetReader read() { return testing::WidgetReader(tk()); }
  int number(const std::vector<std::string>& words) { return std::stoi(tk().call(words)); }
  void settle() {
    for (int i = 0; i < 3; ++i) tk().call({"update"});
  }
  void toggle() {
    read().click(paths::title);
    settle();
  }
  // Cards are built as the list scrolls towards its end: scroll until every record has one.
  void scroll_to_the_end() {
    for (int i = 0; i < 100; ++i) {
      testing::wheel_notch(tk(), paths::canvas, 1);
      settle();
    }
    tk().call({paths::canvas, "yview", "moveto", "0"});
    settle();
  }
  // A line on standard output, as the service prints it (the feed reads it after start).
  static void print(const std::string& line) { std::cout << line << std::endl; }
  // The window thread takes the printed lines in (at once, or when the rest of the
  // 80 ms since its last drain has passed).
  void drain() {
    tk().process_pending_events();
    timers.advance(80);
  }
  void upload_event() {
    gui->post_upload_event();
    tk().process_pending_events();
    settle();
  }

  // Every label on screen below `w` shows all of its (possibly shortened) text: its
  // requested width fits the width it got, and it lies inside the window (only
  // across, when `across_only`: the list scrolls up and down).
  void expect_whole_texts(const std::string& w, bool across_only) {
    const int left = number({"winfo", "rootx", "."}), top = number({"winfo", "rooty", "."});
    const int right = left + number({"winfo", "width", "."}), bottom = top + number({"winfo", "height", "."});
    for (const auto& [label, text] : read().labels(w)) {
      if (tk().call({"winfo", "ismapped", label}) != "1") continue;
      EXPECT_LE(number({"winfo", "reqwidth", label}), number({"winfo", "width", label}))
          << label << " '" << text << "'";
      const int x = number({"winfo", "rootx", label}), y = number({"winfo", "rooty", label});
      EXPECT_GE(x, left) << text;
      EXPECT_LE(x + number({"winfo", "width", label}), right) << text;
      if (across_only) continue;
      EXPECT_GE(y, top) << text;
      EXPECT_LE(y + number({"winfo", "height", label}), bottom) << text;
    }
  }

  std::filesystem::path history_path = testing::scratch_history_path();
  testing::FakeTimers timers;
  std::unique_ptr<BridgeService> state;
  std::unique_ptr<BridgeGUI> gui;
  std::vector<std::string> log_lines, errors;
};

struct Screen {
  int width, height;
  int dpi = 96;
};

// Each screen size is an Xvfb of its own; under Wine the window lives on the one display
// the test run has, so these run on X11 only.
#if !defined(_WIN32) && !defined(__APPLE__)
class AtEachScreenSize : public DesktopWindow, public ::testing::WithParamInterface<Screen> {};

TEST_P(AtEachScreenSize, EveryTextIsWholeOrShortenedAndTheLatestCardFits) {
  testing::DisplayScope display(testing::x_display(GetParam().width, GetParam().height, GetParam().dpi));
  open(stress_records());
  gui->start();
  state->account().tokens().set({"at", "rt", 1e12, UserInfo{"1", LONG_USER + LONG_USER, "Ann"}});
  timers.advance(2500);
  print("[Upload] Starting: Стул на кухню с подлокотниками 椅子 и стол");
  drain();
  for (const char* id : {"op0", "op1"}) state->uploads().session_ids().add(id);
  settle();
  // The newest finished upload of this run is the completed one: its links must fit.
  upload_event();
  ASSERT_NE(read().label_with(paths::latest, "Copy Asset ID"), "");
  expect_whole_texts(".", false);
  const std::string account = read().text(paths::status_value("account"));
  EXPECT_TRUE(account.ends_with("\u2026")) << account;

  // The failed card as the latest: its wrapped error stays inside the window too.
  state->history().remove("op0");
  upload_event();
  ASSERT_NE(read().texts(paths::latest).size(), 0u);
  expect_whole_texts(".", false);

  toggle();
  scroll_to_the_end();
  ASSERT_EQ(read().packed(paths::cards).size(), 59u);
  expect_whole_texts(".history", false);
  expect_whole_texts(".status", false);
  expect_whole_texts(paths::cards, true);
  // Every finished card keeps its delete mark.
  for (const auto& card : read().packed(paths::cards)) {
    const auto texts = read().texts(card);
    if (texts[1] == "Done" || texts[1] == "Failed") {
      EXPECT_EQ(texts.back(), " \u2715 ");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SizesTable, AtEachScreenSize,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}, Screen{2560, 1440},
                                           Screen{2880, 1800}, Screen{2880, 1800, 192}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "at" +
                                  std::to_string(info.param.dpi) + "dpi";
                         });

TEST_F(DesktopWindow, EmptyHintWrapsInsideTheList) {
  testing::DisplayScope display(testing::x_display(1366, 768));
  open({});
  toggle();
  expect_whole_texts(paths::cards, false);
}
#endif

TEST_F(DesktopWindow, WheelButtonsScrollAboutOneCardPerNotch) {
  open(stress_records());
  toggle();
  const auto cards = read().packed(paths::cards);
  auto top = [&] { return number({paths::canvas, "canvasy", "0"}); };
  ASSERT_EQ(top(), 0);
  auto notch = [&](const std::string& widget, int down) { testing::wheel_notch(tk(), widget, down); };
  notch(paths::status_value("server"), 1);
  settle();
  EXPECT_EQ(top(), number({"winfo", "y", cards[1]}));  // the second card is now at the top
  notch(cards[3], 1);
  notch(cards[3], -1);
  settle();
  EXPECT_EQ(top(), number({"winfo", "y", cards[1]}));
  notch(cards[3], -1);
  settle();
  EXPECT_EQ(top(), 0);
}

TEST_F(DesktopWindow, ToggleKeepsAWiderWidthTheUserChose) {
  open({});
  const int least = number({"winfo", "width", "."});
  tk().call({"wm", "geometry", ".", std::to_string(least + 150) + "x300"});
  settle();
  toggle();
  EXPECT_EQ(number({"winfo", "width", "."}), least + 150);
  tk().call({"wm", "geometry", ".", std::to_string(least - 50) + "x300"});
  settle();
  toggle();
  EXPECT_EQ(number({"winfo", "width", "."}), least);
}

TEST_F(DesktopWindow, FailedDeleteIsShownAndTheListFollowsTheStore) {
  open(stress_records());
  toggle();
  scroll_to_the_end();
  // The history folder turns into a file: every save fails, even for root.
  const auto folder = history_path.parent_path();
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  const auto first = read().packed(paths::cards).front();
  read().click(read().label_with(first, " \u2715 "));
  settle();
  // The click is handled at once; the save fails on the store's own thread and says so.
  EXPECT_FALSE(state->history().flush());
  tk().process_pending_events();
  settle();
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_EQ(log_lines[0].find("[History] The upload history could not be saved: "), 0u) << log_lines[0];
  EXPECT_EQ(read().text(paths::status_value("activity")), "History Not Saved");
  // The store dropped the record in memory; the window shows what the store holds.
  EXPECT_EQ(read().packed(paths::cards).size(), testing::elements_of(state->history().get_all()).size());
  EXPECT_EQ(read().text(paths::count),
            "(" + std::to_string(testing::elements_of(state->history().get_all()).size()) + ")");
  std::filesystem::remove(folder);
  std::filesystem::create_directories(folder);
}

TEST_F(DesktopWindow, FailuresInCallbacksAreLoggedButGoneWidgetsAreNot) {
  open({});
  gui->post([this] { tk().call({"destroy", ".no.such.widget"}); });
  gui->post([this] { tk().call({".no_such_widget", "configure"}); });
  gui->post([] { throw std::runtime_error("something broke"); });
  tk().process_pending_events();
  EXPECT_EQ(log_lines, std::vector<std::string>{"[Window] something broke"});
}

TEST_F(DesktopWindow, NoTclFromOtherProgramsAndItsOwnWindowClass) {
  open({});
  EXPECT_EQ(tk().call({"winfo", "class", "."}), "OndrixRobloxBridge");
  EXPECT_EQ(tk().call({"info", "commands", "send"}), "");
  // Tk's send is X11's; on Windows the counterpart (dde) is a package the program
  // never loads.
  if (!theme::ON_WINDOWS && !theme::ON_MAC) {
    // Another Tk program on the same display finds no interpreter to send to.
    const std::string command =
        "echo 'puts [winfo interps]; puts [catch {send OndrixRobloxBridge {set x 1}}]; exit' | wish 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.find("Ondrix"), std::string::npos) << output;
    EXPECT_EQ(output.find("tk"), std::string::npos) << output;
    EXPECT_NE(output.find("\n1\n"), std::string::npos) << output;  // send failed
  }
  EXPECT_EQ(tk().call({"info", "commands", "dde"}), "");
}

TEST_F(DesktopWindow, TransferProgressWhileUploading) {
  open({});
  gui->start();
  const std::string row = ".status.card.progress", bar = row + ".bar", text = row + ".text";
  auto shown = [&] { return tk().call({"winfo", "manager", row}) == "pack"; };
  gui->post_transfer_progress({1000, 0});
  tk().process_pending_events();
  EXPECT_FALSE(shown());  // nothing uploads

  print("[Upload] Starting: Chair");
  drain();
  gui->post_transfer_progress({300 * 1024, 0});
  tk().process_pending_events();
  ASSERT_TRUE(shown());
  EXPECT_EQ(tk().call({bar, "cget", "-mode"}), "indeterminate");
  EXPECT_EQ(read().text(text), "Downloading 300 KB");

  // A burst from the service thread leaves one task with the latest value. The bar's
  // calls are counted by a trace, not by renaming it: ttk's stop cancels the animation
  // by the name it is called under. Steps of the indeterminate animation do not count.
  tk().call({"trace", "add", "execution", bar, "enter",
             "apply {{command args} {if {[lindex $command 1] ne {step}} {incr ::bar_calls}}}"});
  tk().call({"set", "::bar_calls", "0"});
  std::thread service([&] {
    for (std::uint64_t done = 1; done <= 1000; ++done) gui->post_transfer_progress({done * 4096, 4096 * 1000});
  });
  service.join();
  tk().process_pending_events();
  // One task: stop (which sets the value to 0 itself), the change of mode, the value.
  EXPECT_LE(std::stoi(tk().call({"set", "::bar_calls"})), 4);
  EXPECT_EQ(tk().call({bar, "cget", "-mode"}), "determinate");
  EXPECT_EQ(std::stod(tk().call({bar, "cget", "-value"})), 1000.0);
  EXPECT_EQ(read().text(text), "Downloading 3.9 of 3.9 MB");

  print("[Poll] Upload completed!");
  drain();
  EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace bridge
