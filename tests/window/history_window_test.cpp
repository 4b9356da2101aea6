// The history panel, the cards and the activity row in a real window under Xvfb,
// read back through Tcl.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/gui_services.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#include "window/bridge_gui.hpp"
#include "window/keyboard_focus.hpp"
#include "window/theme.hpp"
#include "window/window_sizes.hpp"

namespace bridge {
namespace {
using nlohmann::ordered_json;
namespace paths = testing::paths;

using testing::test_record;

class HistoryWindow : public ::testing::Test {
 protected:
  // The window goes first because it was built on *state and its seams write into members of this
  // fixture. The whole parent directory is then deleted, so history_path must lie in a directory
  // of its own.
  ~HistoryWindow() override {
    gui.reset();
    state.reset();
    std::filesystem::remove_all(history_path.parent_path());
  }

  // Opens and starts the window over a history file holding `records` (newest first);
  // its timers move only with timers.advance().
  void open(const std::vector<ordered_json>& records = {}, unsigned short port = testing::free_port()) {
    if (!records.empty()) {
      UploadHistory seed(history_path);
      for (auto it = records.rbegin(); it != records.rend(); ++it) seed.add(testing::record_of(*it));
    }
    state = std::make_unique<BridgeService>(testing::test_settings(), history_path);
    GuiSeams seams;
    seams.show_warning = [this](TkCalls&, const std::string& title, const std::string& message) {
      warnings.push_back(title + "|" + message);
    };
    seams.ask_yes_no = [this](TkCalls&, const std::string& title, const std::string& message) {
      questions.push_back(title + "|" + message);
      return answer_yes;
    };
    seams.open_url = [this](const std::string& url) { opened.push_back(url); };
    seams.now_ms = [this] { return now_ms++; };
    seams.after = timers.source();
    seams.steady_ms = timers.clock();
    gui = std::make_unique<BridgeGUI>(gui_services(*state), port, seams);
    gui->start();
    tk().call({"update"});
  }

  TkCalls& tk() { return gui->tk(); }
  testing::WidgetReader read() { return testing::WidgetReader(tk()); }
  std::string text(const std::string& w) { return read().text(w); }
  std::string fg(const std::string& w) { return read().fg(w); }
  std::vector<std::string> texts(const std::string& w) { return read().texts(w); }
  std::string label_with(const std::string& w, const std::string& wanted) { return read().label_with(w, wanted); }
  std::vector<std::string> cards() { return read().packed(paths::cards); }
  // label_with() returns an empty path when no label matches, and the assertion reports that here
  // instead of as a Tcl error. A fatal assertion leaves only this helper; the calling test goes
  // on.
  void click(const std::string& w) {
    ASSERT_FALSE(w.empty());
    read().click(w);
  }
  void toggle() { click(paths::title); }
  std::string activity() { return text(paths::status_value("activity")); }
  std::string activity_dot() { return read().dot(paths::status_dot("activity")); }

  // What the service thread does when an upload of this run changes.
  void upload_event(const std::string& id, const ordered_json& updates, bool add) {
    state->uploads().session_ids().add(id);
    if (add) {
      state->history().add(testing::record_of(updates));
    } else {
      state->history().update(id, testing::update_of(updates));
    }
    redraw();
  }
  void redraw() {
    gui->post_upload_event();
    tk().process_pending_events();
  }
  // A log line of the service, as the feed drain sees it.
  void log(const std::string& line) { state->frame().log(line); }
  // The window thread takes the lines in (at once, or when the rest of the 80 ms since
  // its last drain has passed).
  void drain() {
    tk().process_pending_events();
    timers.advance(80);
  }

  // Computed from the screen the window is on, so that expected heights do not depend on the size
  // of the virtual display.
  WindowSizes sizes() {
    return window_sizes_for_screen(std::stoi(tk().call({"winfo", "screenwidth", "."})),
                                   std::stoi(tk().call({"winfo", "screenheight", "."})));
  }

  void connect_as(const std::string& username) {
    state->account().tokens().set({"at", "rt", 1e12, UserInfo{"1", username, "Ann"}});
  }

  std::filesystem::path history_path = testing::scratch_history_path();
  testing::FakeTimers timers;
  std::unique_ptr<BridgeService> state;
  std::unique_ptr<BridgeGUI> gui;
  std::vector<std::string> warnings, questions, opened;
  bool answer_yes = true;
  std::int64_t now_ms = 1700000000000;
};

TEST_F(HistoryWindow, EmptyHistory) {
  open();
  // Gets past the first setting of the count, so the empty text below means that zero records show
  // no number, not that the count is still pending.
  timers.advance(100);
  EXPECT_EQ(text(paths::count), "");
  EXPECT_EQ(text(paths::arrow), "\u25B8");
  toggle();
  EXPECT_EQ(text(paths::arrow), "\u25BE");
  EXPECT_EQ(texts(paths::cards),
            std::vector<std::string>{"No uploads yet.\nSend a model from Ondrix Workspace to get started."});
  // "winfo manager" gives "pack" for a widget on screen and an empty string for one taken off it:
  // the clear button exists throughout but is packed only while the list is open.
  EXPECT_EQ(tk().call({"winfo", "manager", paths::clear}), "pack");
  toggle();
  EXPECT_TRUE(texts(paths::latest).empty());
  EXPECT_EQ(tk().call({"winfo", "manager", paths::clear}), "");
}

TEST_F(HistoryWindow, RecordsOfEarlierRunsShowOnlyInTheList) {
  open({test_record("c", "completed", "Third"), test_record("b", "failed", "Second"),
        test_record("a", "processing", "First")});
  EXPECT_EQ(text(paths::count), "");
  timers.advance(100);  // the count is first set 100 ms after start
  EXPECT_EQ(text(paths::count), "(3)");
  redraw();  // even a refresh shows no latest card for an earlier run
  EXPECT_TRUE(texts(paths::latest).empty());
  toggle();
  ASSERT_EQ(cards().size(), 3u);
  EXPECT_EQ(texts(cards()[0])[0], "Third");
  EXPECT_EQ(texts(cards()[2])[0], "First");
  toggle();
  EXPECT_TRUE(texts(paths::latest).empty());
}

TEST_F(HistoryWindow, FirstUploadOfTheRunFromStartToCompletion) {
  open();
  upload_event("op1", test_record("op1", "processing", "Chair"), true);
  EXPECT_EQ(activity(), "Uploading \"Chair\"\u2026");
  EXPECT_EQ(fg(paths::status_value("activity")), theme::C_LIME);
  EXPECT_TRUE(texts(paths::latest).empty());
  EXPECT_EQ(text(paths::count), "(1)");

  upload_event("op1", {{"status", "completed"}, {"assetId", "4242"}, {"assetUrl", "https://hub/4242"}}, false);
  EXPECT_EQ(activity(), "Upload Complete");
  const auto latest = texts(paths::latest);
  const std::vector<std::string> expected{"\u2713",         "  Chair",        "Upload Complete  \u00B7  ann_1",
                                          "Creator Hub",    "    \u2502    ", "Open in Studio",
                                          "    \u2502    ", "Copy Asset ID"};
  EXPECT_EQ(latest, expected);
  timers.advance(4999);
  EXPECT_EQ(activity(), "Upload Complete");
  timers.advance(1);
  EXPECT_EQ(activity(), "Idle");
  EXPECT_EQ(fg(paths::status_value("activity")), theme::C_DIM);
}

// The service could not save the history: the record is on screen from memory and the
// Activity row says the history was not saved (a failed delete: DesktopWindow tests).
TEST_F(HistoryWindow, UnsavedHistoryIsShownFromMemoryAndSaid) {
  open();
  std::filesystem::create_directories(history_path.string() + ".tmp");  // no save can succeed
  upload_event("op1", test_record("op1", "processing", "Chair"), true);
  // A change after the upload event, so its failure is surely told after it too.
  state->history().update("op1", testing::update_of({{"status", "processing"}}));
  EXPECT_FALSE(state->history().flush());  // the saver tells the window through the service
  tk().process_pending_events();
  EXPECT_EQ(activity(), "History Not Saved");
  EXPECT_EQ(fg(paths::status_value("activity")), theme::C_PINK);
  EXPECT_EQ(text(paths::count), "(1)");
  timers.advance(8000);
  EXPECT_EQ(activity(), "Idle");
  std::filesystem::remove(history_path.string() + ".tmp");
}

// A second copy's window follows what the other copy saves: a look at the file every
// 2.5 s, and the list redrawn once the store has read the file in.
TEST_F(HistoryWindow, FollowsWhatAnotherCopySaves) {
  open({test_record("a", "processing", "First")});
  timers.advance(100);
  toggle();
  ASSERT_EQ(cards().size(), 1u);
  {
    UploadHistory other(history_path);
    other.update("a",
                 testing::update_of({{"status", "completed"}, {"assetId", "4242"}, {"assetUrl", "https://hub/4242"}}));
    other.add(testing::record_of(test_record("b", "processing", "Second")));
    ASSERT_TRUE(other.flush());
  }
  timers.advance(2500);                   // notices the file
  ASSERT_TRUE(state->history().flush());  // the store has read it in
  timers.advance(2500);                   // and the list shows it
  ASSERT_EQ(cards().size(), 2u);
  EXPECT_EQ(texts(cards()[0])[0], "Second");
  EXPECT_EQ(testing::elements_of(state->history().get_all())[1]["status"], "completed");
  EXPECT_EQ(text(paths::count), "(2)");
}

TEST_F(HistoryWindow, LatestCardIsTheNewestFinishedUploadOfThisRun) {
  open({test_record("old", "completed", "From before")});
  upload_event("op1", test_record("op1", "processing", "Older"), true);
  upload_event("op2", test_record("op2", "processing", "A long name of twenty-five"), true);
  upload_event("op1", {{"status", "failed"}, {"error", "Bad mesh"}}, false);
  EXPECT_EQ(texts(paths::latest),
            (std::vector<std::string>{"\u2717", "  Older", "Upload Failed  \u00B7  ann_1", "Bad mesh"}));
  // The newest record decides the Activity row, not the one that changed.
  EXPECT_EQ(activity(), "Uploading \"A long name of twe\u2026\"");
}

TEST_F(HistoryWindow, FailureWhileExpandedRebuildsTheListAndLaterTheLatestCard) {
  open();
  toggle();
  upload_event("op1", test_record("op1", "processing"), true);
  upload_event("op1", {{"status", "failed"}, {"error", "Bad mesh"}}, false);
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(texts(cards()[0]),
            (std::vector<std::string>{"Chair", "Failed", "Mar 05, 14:07  \u00B7  ann_1", "Bad mesh", " \u2715 "}));
  EXPECT_EQ(activity(), "Upload Failed");
  EXPECT_EQ(fg(paths::status_value("activity")), theme::C_PINK);
  toggle();
  EXPECT_EQ(texts(paths::latest)[1], "  Chair");
}

// A card whose record changes shows the new state with the same widgets (a widget's X
// window, and so its id, lives only as long as the widget), and its links act for the
// new record. Fonts are made once, however often cards come and go.
TEST_F(HistoryWindow, ACardWhoseRecordChangesIsUpdatedInPlace) {
  open();
  connect_as("ann_1");
  auto identity = [&](const std::string& card) {
    std::vector<std::string> ids;
    for (const auto& w : {card, card + ".row1", card + ".row1.name"}) ids.push_back(tk().call({"winfo", "id", w}));
    return ids;
  };
  auto font_count = [&] { return TkCalls::split_list(tk().call({"font", "names"})).size(); };
  const std::string when = "Mar 05, 14:07  \u00B7  ann_1", sep = "  \u2502  ";
  auto completed = [](const std::string& asset) {
    return ordered_json{{"status", "completed"}, {"assetId", asset}, {"assetUrl", "https://hub.test/" + asset}};
  };

  // The list: uploads going from "processing" to their outcome.
  toggle();
  upload_event("op1", test_record("op1", "processing"), true);
  upload_event("op2", test_record("op2", "processing", "Table"), true);
  const auto listed = cards();
  ASSERT_EQ(listed.size(), 2u);
  const auto table_card = identity(listed[0]), chair_card = identity(listed[1]);
  upload_event("op1", completed("4242"), false);
  upload_event("op2", {{"status", "failed"}, {"error", "Bad mesh"}}, false);
  ASSERT_EQ(cards(), listed);
  EXPECT_EQ(identity(listed[1]), chair_card);
  EXPECT_EQ(texts(listed[1]), (std::vector<std::string>{"Chair", "Done", when, "Creator Hub", sep, "Open in Studio",
                                                        sep, "Copy Asset ID", " \u2715 "}));
  EXPECT_EQ(fg(label_with(listed[1], "Done")), theme::C_LIME);
  EXPECT_EQ(read().dot(listed[1] + ".row1.badge.dot"), theme::C_LIME);
  click(label_with(listed[1], "Creator Hub"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.back(), "https://hub.test/4242");
  EXPECT_EQ(identity(listed[0]), table_card);
  EXPECT_EQ(fg(label_with(listed[0], "Failed")), theme::C_PINK);
  EXPECT_EQ(fg(label_with(listed[0], "Bad mesh")), theme::C_PINK);
  EXPECT_EQ(label_with(listed[0], "Uploading\u2026"), "");
  EXPECT_EQ(label_with(listed[0], "Creator Hub"), "");
  ASSERT_NE(label_with(listed[0], " \u2715 "), "");

  // The latest card: each newer finished upload of this run in the same widgets.
  toggle();
  const std::string latest = std::string(paths::latest) + ".card";
  const auto latest_card = identity(latest);
  EXPECT_EQ(texts(paths::latest),
            (std::vector<std::string>{"\u2717", "  Table", "Upload Failed  \u00B7  ann_1", "Bad mesh"}));
  upload_event("op3", test_record("op3", "processing", "Lamp"), true);
  upload_event("op3", completed("99"), false);
  EXPECT_EQ(identity(latest), latest_card);
  EXPECT_EQ(texts(paths::latest),
            (std::vector<std::string>{"\u2713", "  Lamp", "Upload Complete  \u00B7  ann_1", "Creator Hub",
                                      "    \u2502    ", "Open in Studio", "    \u2502    ", "Copy Asset ID"}));
  EXPECT_EQ(fg(latest + ".subtitle"), theme::C_LIME);
  click(label_with(paths::latest, "Copy Asset ID"));
  EXPECT_EQ(tk().call({"clipboard", "get"}), "99");
  click(label_with(paths::latest, "Creator Hub"));
  EXPECT_EQ(opened.back(), "https://hub.test/99");

  // Every card gone and built again: no font is made twice.
  const std::size_t fonts = font_count();
  toggle();
  click(paths::clear);
  ASSERT_TRUE(cards().empty() || texts(paths::cards).size() == 1u);  // the hint
  for (const char* id : {"op4", "op5"}) {
    upload_event(id, test_record(id, "processing"), true);
    upload_event(id, completed("1"), false);
  }
  upload_event("op6", test_record("op6", "failed"), true);
  EXPECT_EQ(cards().size(), 3u);
  EXPECT_EQ(font_count(), fonts);
  const auto names = TkCalls::split_list(tk().call({"font", "names"}));
  for (const auto& card : cards())
    for (const auto& [label, shown] : read().labels(card)) {
      const std::string font = tk().call({label, "cget", "-font"});
      EXPECT_TRUE(std::find(names.begin(), names.end(), font) != names.end()) << shown << ": " << font;
    }
}

// Tab goes by the widgets' order: a card whose links come after its delete mark (an
// earlier run's upload that this run sees completed) still reads links first.
TEST_F(HistoryWindow, ACardUpdatedInPlaceKeepsItsActionsInReadingOrder) {
  open({test_record("old", "processing")});
  toggle();
  const std::string card = cards().at(0), row3 = card + ".row3.";
  ASSERT_EQ(actions_in(tk(), card), std::vector<std::string>{row3 + "delete"});
  state->history().update("old", testing::update_of(test_record("old", "completed")));
  redraw();
  EXPECT_EQ(cards().at(0), card);
  EXPECT_EQ(actions_in(tk(), card),
            (std::vector<std::string>{row3 + "hub", row3 + "studio", row3 + "copy", row3 + "delete"}));
}

TEST_F(HistoryWindow, ClearAllAsksFirst) {
  open({test_record("a", "completed"), test_record("b", "failed")});
  toggle();
  answer_yes = false;
  click(paths::clear);
  EXPECT_EQ(questions, std::vector<std::string>{"Clear History|Clear all upload history?"});
  EXPECT_EQ(cards().size(), 2u);
  answer_yes = true;
  click(paths::clear);
  EXPECT_EQ(texts(paths::cards),
            std::vector<std::string>{"No uploads yet.\nSend a model from Ondrix Workspace to get started."});
  EXPECT_EQ(text(paths::count), "");
  EXPECT_EQ(testing::elements_of(state->history().get_all()).size(), 0u);
}

TEST_F(HistoryWindow, DeleteMarkRemovesTheRecordWithoutAsking) {
  open();
  upload_event("op1", test_record("op1", "completed"), true);
  toggle();
  click(label_with(cards()[0], " \u2715 "));
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(testing::elements_of(state->history().get_all()).empty());
  toggle();
  EXPECT_TRUE(texts(paths::latest).empty());
}

TEST_F(HistoryWindow, LeftoverOfAnEarlierRunHasADeleteMarkAndAnUploadOfThisRunHasNone) {
  open({test_record("left", "processing", "Left Over")});
  upload_event("fresh", test_record("fresh", "processing", "Fresh"), true);
  toggle();
  auto c = cards();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(text(label_with(c[0], "Fresh")), "Fresh");
  EXPECT_EQ(label_with(c[0], " \u2715 "), "") << "this run's upload may still be settled";
  click(label_with(c[1], " \u2715 "));
  const auto kept = testing::elements_of(state->history().get_all());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["id"], "fresh");
  c = cards();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_NE(label_with(c[0], "Fresh"), "");
}

// The window of a copy that found another one running follows the same file: a record
// in progress there may be the other copy's upload, which only that copy settles.
TEST_F(HistoryWindow, WhileAnotherCopyRunsTheServiceNoUploadInProgressHasADeleteMark) {
  testing::TestService other_copy;
  open({test_record("theirs", "processing", "Theirs"), test_record("done", "completed")}, other_copy.port());
  toggle();  // the list may be open before the other copy is found
  ASSERT_TRUE(testing::pump_until(tk(), [&] { return !warnings.empty(); }));
  const auto c = cards();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(label_with(c[0], "Theirs"), "");
  EXPECT_EQ(label_with(c[0], " \u2715 "), "");
  EXPECT_NE(label_with(c[1], " \u2715 "), "");
}

TEST_F(HistoryWindow, TogglingKeepsThePositionAndTheLeastWidth) {
  open();
  // The width at start is taken as the least width. The window is then made 40 pixels narrower at
  // +70+80: toggling must widen it back to `least`, replace the height of 300 by the one for the
  // new state, and leave the position alone.
  const int least = std::stoi(tk().call({"winfo", "width", "."}));
  tk().call({"wm", "geometry", ".", std::to_string(least - 40) + "x300+70+80"});
  tk().call({"update"});
  toggle();
  tk().call({"update"});
  EXPECT_EQ(tk().call({"wm", "geometry", "."}),
            std::to_string(least) + "x" + std::to_string(sizes().expanded_height) + "+70+80");
  toggle();
  tk().call({"update"});
  EXPECT_EQ(tk().call({"wm", "geometry", "."}),
            std::to_string(least) + "x" + std::to_string(sizes().collapsed_height) + "+70+80");
}

TEST_F(HistoryWindow, MouseWheelScrollsOnlyTheOpenList) {
  std::vector<ordered_json> many;
  for (int i = 0; i < 30; ++i) many.push_back(test_record("op" + std::to_string(i), "completed"));
  open(many);
  auto top = [&] { return TkCalls::split_list(tk().call({paths::canvas, "yview"}))[0]; };
  auto wheel = [&](int delta) {
    tk().call({"event", "generate", paths::status_value("server"), "<MouseWheel>", "-delta", std::to_string(delta)});
    tk().call({"update"});
  };
  wheel(-120);
  toggle();
  tk().call({"update"});
  EXPECT_EQ(top(), "0.0");
  // The binding is on every widget: a notch over the status card scrolls the list.
  wheel(-120);
  const std::string scrolled = top();
  EXPECT_NE(scrolled, "0.0");
  wheel(-60);  // floor(0.5) = 0: no move
  EXPECT_EQ(top(), scrolled);
  wheel(60);  // floor(-0.5) = -1: one unit up
  EXPECT_EQ(top(), "0.0");
}

TEST_F(HistoryWindow, CardVariants) {
  ordered_json only_id = test_record("b", "completed");
  only_id["assetUrl"] = nullptr;
  ordered_json only_url = test_record("c", "completed");
  only_url.erase("assetId");
  ordered_json long_texts = test_record("d", "failed", std::string(29, 'N'));
  long_texts["error"] = std::string(61, 'E');
  ordered_json exact = test_record("e", "failed", std::string(28, 'M'));
  exact["error"] = std::string(60, 'F');
  ordered_json unknown = test_record("f", "queued");
  unknown["createdAt"] = "not a date";
  unknown["robloxUsername"] = "";
  ordered_json bare = {{"id", "g"}};
  open({test_record("a", "completed"), only_id, only_url, long_texts, exact, unknown, bare, ordered_json(42)});
  toggle();
  const auto c = cards();
  ASSERT_EQ(c.size(), 8u);
  const std::string sep = "  \u2502  ";
  const std::string when = "Mar 05, 14:07  \u00B7  ann_1";
  EXPECT_EQ(texts(c[0]), (std::vector<std::string>{"Chair", "Done", when, "Creator Hub", sep, "Open in Studio", sep,
                                                   "Copy Asset ID", " \u2715 "}));
  EXPECT_EQ(texts(c[1]),
            (std::vector<std::string>{"Chair", "Done", when, sep, "Open in Studio", sep, "Copy Asset ID", " \u2715 "}));
  EXPECT_EQ(texts(c[2]), (std::vector<std::string>{"Chair", "Done", when, "Creator Hub", " \u2715 "}));
  EXPECT_EQ(texts(c[3]), (std::vector<std::string>{std::string(26, 'N') + "\u2026", "Failed", when,
                                                   std::string(58, 'E') + "\u2026", " \u2715 "}));
  EXPECT_EQ(texts(c[4]),
            (std::vector<std::string>{std::string(28, 'M'), "Failed", when, std::string(60, 'F'), " \u2715 "}));
  EXPECT_EQ(texts(c[5]), (std::vector<std::string>{"Chair", "Uploading", "not a date", "Uploading\u2026"}));
  EXPECT_EQ(texts(c[6]), (std::vector<std::string>{"Unknown", "Uploading", "", "Uploading\u2026"}));
  EXPECT_EQ(texts(c[7]), (std::vector<std::string>{"Unknown", "Uploading", "", "Uploading\u2026"}));
  EXPECT_EQ(fg(label_with(c[3], "Failed")), theme::C_PINK);
  EXPECT_EQ(fg(label_with(c[5], "Uploading")), theme::C_DIM);
  EXPECT_EQ(tk().call({"font", "actual", tk().call({label_with(c[0], "Creator Hub"), "cget", "-font"}), "-underline"}),
            "1");
}

// What moderation decided shows where a user looks first: the badge and the subtitle.
TEST_F(HistoryWindow, ModerationShowsOnTheBadgeAndTheLatestCard) {
  ordered_json in_review = test_record("r", "completed");
  in_review["moderationState"] = "Reviewing";
  ordered_json approved = test_record("a", "completed");
  approved["moderationState"] = "Approved";
  ordered_json rejected = test_record("x", "failed");
  rejected["error"] = "Roblox moderation rejected this model";
  rejected["moderationState"] = "Rejected";
  open({approved});
  upload_event("x", rejected, true);
  auto latest = texts(paths::latest);
  ASSERT_GE(latest.size(), 3u);
  EXPECT_EQ(latest[2], "Rejected  \u00B7  ann_1");
  upload_event("r", in_review, true);
  latest = texts(paths::latest);
  ASSERT_GE(latest.size(), 3u);
  EXPECT_EQ(latest[2], "In review  \u00B7  ann_1");

  toggle();
  const auto c = cards();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(texts(c[0])[1], "In review");
  EXPECT_EQ(texts(c[1])[1], "Rejected");
  EXPECT_EQ(texts(c[2])[1], "Done");
  EXPECT_EQ(fg(label_with(c[1], "Rejected")), theme::C_PINK);
}

TEST_F(HistoryWindow, LatestCardLimitsAndLayout) {
  open();
  ordered_json failed = test_record("op1", "failed", std::string(40, 'L'));
  failed["error"] = std::string(81, 'E');
  upload_event("op1", failed, true);
  const auto latest = texts(paths::latest);
  // Any length is shown, shortened with "…" only where the card is too narrow for it.
  EXPECT_TRUE(latest[1] == "  " + std::string(40, 'L') ||
              (latest[1].starts_with("  LLLLLLLLLL") && latest[1].ends_with("\u2026")))
      << latest[1];
  EXPECT_EQ(latest[3], std::string(78, 'E') + "\u2026");
  // Wrapped at the card's inner width: the card less its padding of 12 on each side and the label's frame.
  const std::string error = label_with(paths::latest, latest[3]);
  tk().call({"update"});
  const std::string card = tk().call({"winfo", "parent", error});
  EXPECT_EQ(
      std::stoi(tk().call({error, "cget", "-wraplength"})),
      std::stoi(tk().call({"winfo", "width", card})) - 24 -
          2 * (std::stoi(tk().call({error, "cget", "-padx"})) + std::stoi(tk().call({error, "cget", "-borderwidth"}))));
  failed["error"] = std::string(80, 'E');
  upload_event(
      "op2",
      [&] {
        auto r = failed;
        r["id"] = "op2";
        return r;
      }(),
      true);
  EXPECT_EQ(texts(paths::latest)[3], std::string(80, 'E'));
}

TEST_F(HistoryWindow, AccountCheckBeforeOpeningALink) {
  open();
  upload_event("op1", test_record("op1", "completed"), true);
  const std::string hub = label_with(paths::latest, "Creator Hub");
  const std::string studio = label_with(paths::latest, "Open in Studio");

  click(hub);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Not Connected|You are not connected to Roblox.\n\nPlease connect your Roblox account first.");
  connect_as("Ann_1");
  click(studio);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1],
            "Account Mismatch|This asset belongs to \"ann_1\",\nbut you are logged in as \"Ann_1\".\n\n"
            "Please switch to the correct account.");
  EXPECT_TRUE(opened.empty());

  connect_as("ann_1");
  click(hub);
  click(studio);
  click(studio);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "https://create.roblox.test/dashboard/creations/store/4242/configure");
  EXPECT_EQ(opened[1].rfind("roblox-studio:1+launchtime:", 0), 0u);
  EXPECT_NE(opened[1], opened[2]);  // each click has its own launch time
  EXPECT_NE(opened[2].find("+launchmode:asset+assetid:4242"), std::string::npos);

  state->account().tokens().set({"at", "rt", 1e12, UserInfo{"1", "", ""}});  // connected, name unknown
  click(hub);
  EXPECT_EQ(warnings.back().rfind("Not Connected|", 0), 0u);
}

TEST_F(HistoryWindow, CopyShowsCopiedFor1500Ms) {
  open();
  upload_event("op1", test_record("op1", "completed"), true);
  const std::string copy = label_with(paths::latest, "Copy Asset ID");
  click(copy);  // works without an account
  EXPECT_EQ(text(copy), "Copied!");
  EXPECT_EQ(tk().call({"clipboard", "get"}), "4242");
  timers.advance(700);
  click(copy);
  timers.advance(799);
  EXPECT_EQ(text(copy), "Copied!");
  timers.advance(1);  // 1500 ms after the first click: its timer restores the label
  EXPECT_EQ(text(copy), "Copy Asset ID");
  timers.advance(1000);  // the second click's timer finds it restored already
  EXPECT_EQ(text(copy), "Copy Asset ID");

  // A rebuild while the timer runs: it then finds no label and does nothing.
  click(label_with(paths::latest, "Copy Asset ID"));
  redraw();
  timers.advance(1700);
  EXPECT_EQ(texts(paths::latest).back(), "Copy Asset ID");
}

TEST_F(HistoryWindow, TextsFromRecordsAreShownNeverRun) {
  const std::string marker = "/tmp/brx";  // short enough to be shown whole
  std::filesystem::remove(marker);
  const std::vector<std::string> names = {"[exec touch " + marker + "]", "$env(HOME)", "{unbalanced",
                                          "a\\b \"q\" ;set x 1"};
  std::vector<ordered_json> records;
  for (size_t i = 0; i < names.size(); ++i) {
    ordered_json r = test_record("op" + std::to_string(i), "failed", names[i]);
    r["error"] = names[i];
    r["robloxUsername"] = names[i];
    records.push_back(r);
  }
  open(records);
  toggle();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto t = texts(cards()[i]);
    EXPECT_EQ(t[0], names[i]);
    EXPECT_EQ(t[2], "Mar 05, 14:07  \u00B7  " + names[i]);
    EXPECT_EQ(t[3], names[i]);
  }
  for (const auto& line :
       {"[Upload] Starting: [exec touch " + marker + "]", std::string("[Upload] Starting: {unbalanced")}) {
    log(line);
    drain();
  }
  EXPECT_EQ(activity(), "Uploading \"{unbalanced\"\u2026");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HistoryWindow, ActivityRowFollowsTheFeed) {
  open();
  for (const char* line : {"[Upload] Starting: Chair", "[Poll] Checking upload status..."}) log(line);
  EXPECT_EQ(activity(), "Idle");  // the window thread takes the lines in, not the writer
  tk().process_pending_events();
  EXPECT_EQ(activity(), "Uploading \"Chair\"\u2026");  // at once: no drain within the last 80 ms
  // Two matches in one drain: the later one stays, the earlier one's timer still fires.
  log("[Poll] Upload completed!");
  log("[Poll] Upload error: Bad mesh");
  drain();
  EXPECT_EQ(activity(), "Upload Failed");
  EXPECT_EQ(activity_dot(), theme::C_PINK);
  timers.advance(4999);
  EXPECT_EQ(activity(), "Upload Failed");
  timers.advance(1);
  EXPECT_EQ(activity(), "Idle");  // the completion's 5 s timer
  log("[Upload] Starting: Table");
  drain();
  EXPECT_EQ(activity(), "Uploading \"Table\"\u2026");
  timers.advance(8000 - 5000 - 80 - 1);
  EXPECT_EQ(activity(), "Uploading \"Table\"\u2026");
  timers.advance(1);  // the failure's 8 s timer fires although a new upload runs
  EXPECT_EQ(activity(), "Idle");
  EXPECT_EQ(activity_dot(), theme::C_DIM);
}

TEST_F(HistoryWindow, AccountRowFollowsTheTokenStore) {
  open();
  connect_as("ann_1");
  timers.advance(2499);
  EXPECT_EQ(text(paths::status_value("account")), "Not Connected");  // first read 2500 ms after start
  timers.advance(1);
  EXPECT_EQ(text(paths::status_value("account")), "ann_1");
  struct Case {
    std::optional<UserTokens> tokens;
    std::string text, colour;
    bool dot_drawn;  // drawn again only when its colour changes
  } cases[] = {
      {UserTokens{"at", "rt", 1, UserInfo{"1", "ann_1", "Ann"}}, "ann_1", theme::C_LIME, false},
      {UserTokens{"at", "rt", 1, UserInfo{"1", "", "Ann"}}, "Connected", theme::C_LIME, false},
      {UserTokens{"at", "rt", 1, std::nullopt}, "Connected", theme::C_LIME, false},
      {std::nullopt, "Not Connected", theme::C_DIM, true},
  };
  const std::string dot = paths::status_dot("account");
  for (const auto& c : cases) {
    if (c.tokens) {
      state->account().tokens().set(*c.tokens);
    } else {
      state->account().tokens().clear();
    }
    const std::string dot_item = tk().call({dot, "find", "all"});
    timers.advance(2500);
    EXPECT_EQ(text(paths::status_value("account")), c.text);
    EXPECT_EQ(fg(paths::status_value("account")), c.colour);
    EXPECT_EQ(read().dot(dot), c.tokens ? theme::C_LIME : theme::C_GRAY);
    EXPECT_EQ(tk().call({dot, "find", "all"}) != dot_item, c.dot_drawn) << c.text;
  }
}

// What was done to a model on its way shows on the Activity row and both cards, the
// detail in the tooltip.
TEST_F(HistoryWindow, PreparedModelsSayWhatWasDone) {
  open();
  ordered_json prepared = test_record("op1", "processing", "Chair");
  prepared["preparation"] = {{"summary", "Converted from OBJ"},
                             {"detail", "Converted chair.obj to GLB with 1 material and 1 texture"}};
  upload_event("op1", prepared, true);
  EXPECT_EQ(activity(), "Converted from OBJ");
  EXPECT_EQ(fg(paths::status_value("activity")), theme::C_LIME);
  const auto tip_of = [&](const std::string& label) { return tk().call({"set", "::bridge_tip_text(" + label + ")"}); };
  EXPECT_EQ(tip_of(paths::status_value("activity")),
            "Uploading \"Chair\"\u2026\nConverted chair.obj to GLB with 1 material and 1 texture");

  upload_event("op1", {{"status", "completed"}, {"assetId", "4242"}, {"assetUrl", "https://hub/4242"}}, false);
  const std::string on_latest = label_with(paths::latest, "Converted from OBJ");
  ASSERT_FALSE(on_latest.empty());
  EXPECT_EQ(tip_of(on_latest), "Converted chair.obj to GLB with 1 material and 1 texture");
  toggle();
  const std::string on_card = label_with(cards()[0], "Converted from OBJ");
  ASSERT_FALSE(on_card.empty());
  EXPECT_EQ(fg(on_card), theme::C_DIM);
}

}  // namespace
}  // namespace bridge
