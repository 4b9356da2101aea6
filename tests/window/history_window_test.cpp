// The history panel, the cards and the activity row in a real window under Xvfb,
// read back through Tcl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "server/routes.hpp"
#include "server/http/http_app.hpp"
#include "server/service_state.hpp"
#include "tests/support/test_service.hpp"
#include "window/bridge_gui.hpp"
#include "window/theme.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
using nlohmann::ordered_json;

ordered_json record(const std::string& id, const std::string& status, const std::string& name = "Chair") {
  ordered_json r = {{"id", id},       {"displayName", name}, {"createdAt", "2025-03-05T14:07:09"}, {"status", status},
                    {"assetId", nullptr}, {"assetUrl", nullptr}, {"error", nullptr},             {"robloxUsername", "ann_1"}};
  if (status == "completed") {
    r["assetId"] = "4242";
    r["assetUrl"] = "https://create.roblox.test/dashboard/creations/store/4242/configure";
  }
  if (status == "failed") r["error"] = "Mesh too large";
  return r;
}

class HistoryWindow : public ::testing::Test {
 protected:
  ~HistoryWindow() override {
    gui.reset();
    state.reset();
    std::filesystem::remove_all(history_path.parent_path());
  }

  // Opens the window over a history file holding `records` (newest first).
  void open(const std::vector<ordered_json>& records = {}) {
    if (!records.empty()) {
      UploadHistory seed(history_path);
      for (auto it = records.rbegin(); it != records.rend(); ++it) seed.add(*it);
    }
    state = std::make_unique<ServiceState>(testing::test_settings(), history_path);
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
    gui = std::make_unique<BridgeGUI>(*state, app, 5330, seams);
    tk().call({"update"});
  }

  TkCalls& tk() { return gui->tk(); }
  std::string text(const std::string& w) { return tk().call({w, "cget", "-text"}); }
  std::string fg(const std::string& w) { return tk().call({w, "cget", "-fg"}); }

  // Labels placed on screen below `w`, in widget-tree order.
  std::vector<std::pair<std::string, std::string>> labels(const std::string& w) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& child : TkCalls::split_list(tk().call({"winfo", "children", w}))) {
      if (tk().call({"winfo", "manager", child}).empty()) continue;
      if (tk().call({"winfo", "class", child}) == "Label") out.emplace_back(child, text(child));
      for (auto& inner : labels(child)) out.push_back(std::move(inner));
    }
    return out;
  }
  std::vector<std::string> texts(const std::string& w) {
    std::vector<std::string> out;
    for (const auto& [path, t] : labels(w)) out.push_back(t);
    return out;
  }
  std::string label_with(const std::string& w, const std::string& wanted) {
    for (const auto& [path, t] : labels(w))
      if (t == wanted) return path;
    return "";
  }
  std::vector<std::string> cards() { return TkCalls::split_list(tk().call({"winfo", "children", gui->_history_inner})); }

  // A left click, as the binding would run it.
  void click(const std::string& w) {
    ASSERT_FALSE(w.empty());
    tk().call(TkCalls::split_list(tk().call({"bind", w, "<Button-1>"})));
  }

  void pump(std::chrono::milliseconds how_long) {
    const auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      tk().process_pending_events();
      std::this_thread::sleep_for(5ms);
    }
  }

  // What the service thread does when an upload of this run changes.
  void upload_event(const std::string& id, const ordered_json& updates, bool add) {
    state->session_upload_ids.add(id);
    if (add) {
      state->upload_history.add(updates);
    } else {
      state->upload_history.update(id, updates);
    }
    gui->_on_upload_event();
  }

  void connect_as(const std::string& username) {
    state->user_tokens.set({"at", "rt", 1e12, UserInfo{"1", username, "Ann"}});
  }

  std::filesystem::path history_path = testing::scratch_history_path();
  App app = make_app();
  std::unique_ptr<ServiceState> state;
  std::unique_ptr<BridgeGUI> gui;
  std::vector<std::string> warnings, questions, opened;
  bool answer_yes = true;
  std::int64_t now_ms = 1700000000000;
};

TEST_F(HistoryWindow, EmptyHistory) {
  open();
  gui->_update_hist_count();
  EXPECT_EQ(text(gui->_hist_count), "");
  EXPECT_EQ(text(gui->_hist_arrow), "\u25B8");
  gui->_toggle_history();
  EXPECT_EQ(text(gui->_hist_arrow), "\u25BE");
  EXPECT_EQ(texts(gui->_history_inner),
            std::vector<std::string>{"No uploads yet.\nSend a model from Ondrix Workspace to get started."});
  EXPECT_EQ(tk().call({"winfo", "manager", gui->_clear_btn}), "pack");
  gui->_toggle_history();
  EXPECT_TRUE(texts(gui->_latest_frame).empty());
  EXPECT_EQ(tk().call({"winfo", "manager", gui->_clear_btn}), "");
}

TEST_F(HistoryWindow, RecordsOfEarlierRunsShowOnlyInTheList) {
  open({record("c", "completed", "Third"), record("b", "failed", "Second"), record("a", "processing", "First")});
  gui->_update_hist_count();
  EXPECT_EQ(text(gui->_hist_count), "(3)");
  gui->_on_upload_event();  // even a refresh shows no latest card for an earlier run
  EXPECT_TRUE(texts(gui->_latest_frame).empty());
  gui->_toggle_history();
  ASSERT_EQ(cards().size(), 3u);
  EXPECT_EQ(texts(cards()[0])[0], "Third");
  EXPECT_EQ(texts(cards()[2])[0], "First");
  gui->_toggle_history();
  EXPECT_TRUE(texts(gui->_latest_frame).empty());
}

TEST_F(HistoryWindow, FirstUploadOfTheRunFromStartToCompletion) {
  open();
  upload_event("op1", record("op1", "processing", "Chair"), true);
  EXPECT_EQ(text(gui->_activity_lbl), "Uploading \"Chair\"\u2026");
  EXPECT_EQ(fg(gui->_activity_lbl), theme::C_LIME);
  EXPECT_TRUE(texts(gui->_latest_frame).empty());
  EXPECT_EQ(text(gui->_hist_count), "(1)");

  upload_event("op1", {{"status", "completed"}, {"assetId", "4242"}, {"assetUrl", "https://hub/4242"}}, false);
  EXPECT_EQ(text(gui->_activity_lbl), "Upload Complete");
  const auto latest = texts(gui->_latest_frame);
  const std::vector<std::string> expected{"\u2713",       "  Chair", "Upload Complete  \u00B7  ann_1", "Creator Hub",
                                          "    \u2502    ", "Open in Studio", "    \u2502    ", "Copy Asset ID"};
  EXPECT_EQ(latest, expected);
  pump(5300ms);
  EXPECT_EQ(text(gui->_activity_lbl), "Idle");
  EXPECT_EQ(fg(gui->_activity_lbl), theme::C_DIM);
}

TEST_F(HistoryWindow, LatestCardIsTheNewestFinishedUploadOfThisRun) {
  open({record("old", "completed", "From before")});
  upload_event("op1", record("op1", "processing", "Older"), true);
  upload_event("op2", record("op2", "processing", "A long name of twenty-five"), true);
  upload_event("op1", {{"status", "failed"}, {"error", "Bad mesh"}}, false);
  EXPECT_EQ(texts(gui->_latest_frame), (std::vector<std::string>{"\u2717", "  Older", "Upload Failed  \u00B7  ann_1", "Bad mesh"}));
  // The newest record decides the Activity row, not the one that changed.
  EXPECT_EQ(text(gui->_activity_lbl), "Uploading \"A long name of twe\u2026\"\u2026");
}

TEST_F(HistoryWindow, FailureWhileExpandedRebuildsTheListAndLaterTheLatestCard) {
  open();
  gui->_toggle_history();
  upload_event("op1", record("op1", "processing"), true);
  upload_event("op1", {{"status", "failed"}, {"error", "Bad mesh"}}, false);
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(texts(cards()[0]), (std::vector<std::string>{"Chair", "Failed", "Mar 05, 14:07  \u00B7  ann_1", "Bad mesh", " \u2715 "}));
  EXPECT_EQ(text(gui->_activity_lbl), "Upload Failed");
  EXPECT_EQ(fg(gui->_activity_lbl), theme::C_PINK);
  gui->_toggle_history();
  EXPECT_EQ(texts(gui->_latest_frame)[1], "  Chair");
}

TEST_F(HistoryWindow, ClearAllAsksFirst) {
  open({record("a", "completed"), record("b", "failed")});
  gui->_toggle_history();
  answer_yes = false;
  click(gui->_clear_btn);
  EXPECT_EQ(questions, std::vector<std::string>{"Clear History|Clear all upload history?"});
  EXPECT_EQ(cards().size(), 2u);
  answer_yes = true;
  click(gui->_clear_btn);
  EXPECT_EQ(texts(gui->_history_inner),
            std::vector<std::string>{"No uploads yet.\nSend a model from Ondrix Workspace to get started."});
  EXPECT_EQ(text(gui->_hist_count), "");
  EXPECT_EQ(state->upload_history.get_all().size(), 0u);
}

TEST_F(HistoryWindow, DeleteMarkRemovesTheRecordWithoutAsking) {
  open();
  upload_event("op1", record("op1", "completed"), true);
  gui->_toggle_history();
  click(label_with(cards()[0], " \u2715 "));
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(state->upload_history.get_all().empty());
  gui->_toggle_history();
  EXPECT_TRUE(texts(gui->_latest_frame).empty());
}

TEST_F(HistoryWindow, TogglingKeepsThePositionAndRestoresTheWidth) {
  open();
  tk().call({"wm", "geometry", ".", "350x300+70+80"});
  tk().call({"update"});
  gui->_toggle_history();
  tk().call({"update"});
  EXPECT_EQ(tk().call({"wm", "geometry", "."}),
            std::to_string(gui->_win_w) + "x" + std::to_string(gui->_win_h_expanded) + "+70+80");
  gui->_toggle_history();
  tk().call({"update"});
  EXPECT_EQ(tk().call({"wm", "geometry", "."}),
            std::to_string(gui->_win_w) + "x" + std::to_string(gui->_win_h_collapsed) + "+70+80");
}

TEST_F(HistoryWindow, MouseWheelScrollsOnlyTheOpenList) {
  std::vector<ordered_json> many;
  for (int i = 0; i < 30; ++i) many.push_back(record("op" + std::to_string(i), "completed"));
  open(many);
  auto top = [&] { return TkCalls::split_list(tk().call({gui->_history_canvas, "yview"}))[0]; };
  gui->_on_mousewheel(-120);
  gui->_toggle_history();
  tk().call({"update"});
  EXPECT_EQ(top(), "0.0");
  // The binding is on every widget: a notch over the status card scrolls the list.
  tk().call({"event", "generate", gui->_server_lbl, "<MouseWheel>", "-delta", "-120"});
  tk().call({"update"});
  const std::string scrolled = top();
  EXPECT_NE(scrolled, "0.0");
  gui->_on_mousewheel(-60);  // floor(0.5) = 0: no move
  EXPECT_EQ(top(), scrolled);
  gui->_on_mousewheel(60);  // floor(-0.5) = -1: one unit up
  EXPECT_EQ(top(), "0.0");
}

TEST_F(HistoryWindow, CardVariants) {
  ordered_json only_id = record("b", "completed");
  only_id["assetUrl"] = nullptr;
  ordered_json only_url = record("c", "completed");
  only_url.erase("assetId");
  ordered_json long_texts = record("d", "failed", std::string(29, 'N'));
  long_texts["error"] = std::string(61, 'E');
  ordered_json exact = record("e", "failed", std::string(28, 'M'));
  exact["error"] = std::string(60, 'F');
  ordered_json unknown = record("f", "queued");
  unknown["createdAt"] = "not a date";
  unknown["robloxUsername"] = "";
  ordered_json bare = {{"id", "g"}};
  open({record("a", "completed"), only_id, only_url, long_texts, exact, unknown, bare, ordered_json(42)});
  gui->_toggle_history();
  const auto c = cards();
  ASSERT_EQ(c.size(), 8u);
  const std::string sep = "  \u2502  ";
  const std::string when = "Mar 05, 14:07  \u00B7  ann_1";
  EXPECT_EQ(texts(c[0]), (std::vector<std::string>{"Chair", "Done", when, "Creator Hub", sep, "Open in Studio", sep, "Copy Asset ID", " \u2715 "}));
  EXPECT_EQ(texts(c[1]), (std::vector<std::string>{"Chair", "Done", when, sep, "Open in Studio", sep, "Copy Asset ID", " \u2715 "}));
  EXPECT_EQ(texts(c[2]), (std::vector<std::string>{"Chair", "Done", when, "Creator Hub", " \u2715 "}));
  EXPECT_EQ(texts(c[3]), (std::vector<std::string>{std::string(26, 'N') + "\u2026", "Failed", when, std::string(58, 'E') + "\u2026", " \u2715 "}));
  EXPECT_EQ(texts(c[4]), (std::vector<std::string>{std::string(28, 'M'), "Failed", when, std::string(60, 'F'), " \u2715 "}));
  EXPECT_EQ(texts(c[5]), (std::vector<std::string>{"Chair", "Uploading", "not a date", "Uploading\u2026"}));
  EXPECT_EQ(texts(c[6]), (std::vector<std::string>{"Unknown", "Uploading", "", "Uploading\u2026"}));
  EXPECT_EQ(texts(c[7]), (std::vector<std::string>{"Unknown", "Uploading", "", "Uploading\u2026"}));
  EXPECT_EQ(fg(label_with(c[3], "Failed")), theme::C_PINK);
  EXPECT_EQ(fg(label_with(c[5], "Uploading")), theme::C_DIM);
  EXPECT_EQ(tk().call({label_with(c[0], "Creator Hub"), "cget", "-font"}).find("underline") != std::string::npos, true);
}

TEST_F(HistoryWindow, LatestCardLimitsAndLayout) {
  open();
  ordered_json failed = record("op1", "failed", std::string(40, 'L'));
  failed["error"] = std::string(81, 'E');
  upload_event("op1", failed, true);
  const auto latest = texts(gui->_latest_frame);
  EXPECT_EQ(latest[1], "  " + std::string(40, 'L'));
  EXPECT_EQ(latest[3], std::string(78, 'E') + "\u2026");
  EXPECT_EQ(tk().call({label_with(gui->_latest_frame, latest[3]), "cget", "-wraplength"}), "260");
  failed["error"] = std::string(80, 'E');
  upload_event("op2", [&] { auto r = failed; r["id"] = "op2"; return r; }(), true);
  EXPECT_EQ(texts(gui->_latest_frame)[3], std::string(80, 'E'));
}

TEST_F(HistoryWindow, AccountCheckBeforeOpeningALink) {
  open();
  upload_event("op1", record("op1", "completed"), true);
  const std::string hub = label_with(gui->_latest_frame, "Creator Hub");
  const std::string studio = label_with(gui->_latest_frame, "Open in Studio");

  click(hub);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Not Connected|You are not connected to Roblox.\n\nPlease connect your Roblox account first.");
  connect_as("Ann_1");
  click(studio);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], "Account Mismatch|This asset belongs to \"ann_1\",\nbut you are logged in as \"Ann_1\".\n\n"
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

  state->user_tokens.set({"at", "rt", 1e12, UserInfo{"1", "", ""}});  // connected, name unknown
  click(hub);
  EXPECT_EQ(warnings.back().rfind("Not Connected|", 0), 0u);
}

TEST_F(HistoryWindow, CopyShowsCopiedFor1500Ms) {
  open();
  upload_event("op1", record("op1", "completed"), true);
  const std::string copy = label_with(gui->_latest_frame, "Copy Asset ID");
  click(copy);  // works without an account
  EXPECT_EQ(text(copy), "Copied!");
  EXPECT_EQ(tk().call({"clipboard", "get"}), "4242");
  pump(700ms);
  click(copy);
  pump(1000ms);  // 1.7 s after the first click
  EXPECT_EQ(text(copy), "Copy Asset ID");
  pump(1000ms);
  EXPECT_EQ(text(copy), "Copy Asset ID");

  // A rebuild while the timer runs: it then finds no label and does nothing.
  click(label_with(gui->_latest_frame, "Copy Asset ID"));
  gui->_on_upload_event();
  pump(1700ms);
  EXPECT_EQ(texts(gui->_latest_frame).back(), "Copy Asset ID");
}

TEST_F(HistoryWindow, TextsFromRecordsAreShownNeverRun) {
  const std::string marker = "/tmp/brx";  // short enough to be shown whole
  std::filesystem::remove(marker);
  const std::vector<std::string> names = {"[exec touch " + marker + "]", "$env(HOME)", "{unbalanced", "a\\b \"q\" ;set x 1"};
  std::vector<ordered_json> records;
  for (size_t i = 0; i < names.size(); ++i) {
    ordered_json r = record("op" + std::to_string(i), "failed", names[i]);
    r["error"] = names[i];
    r["robloxUsername"] = names[i];
    records.push_back(r);
  }
  open(records);
  gui->_toggle_history();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto t = texts(cards()[i]);
    EXPECT_EQ(t[0], names[i]);
    EXPECT_EQ(t[2], "Mar 05, 14:07  \u00B7  " + names[i]);
    EXPECT_EQ(t[3], names[i]);
  }
  for (const auto& line : {"[Upload] Starting: [exec touch " + marker + "]", std::string("[Upload] Starting: {unbalanced")}) {
    gui->_q.push(line);
    gui->_flush_queue();
  }
  EXPECT_EQ(text(gui->_activity_lbl), "Uploading \"{unbalanced\"\u2026");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HistoryWindow, ActivityRowFollowsTheFeed) {
  open();
  for (const char* line : {"[Upload] Starting: Chair", "[Poll] Checking upload status..."}) gui->_q.push(line);
  gui->_flush_queue();
  EXPECT_EQ(text(gui->_activity_lbl), "Uploading \"Chair\"\u2026");
  // Two matches in one drain: the later one stays, the earlier one's timer still fires.
  gui->_q.push("[Poll] Upload completed!");
  gui->_q.push("[Upload] Roblox upload network error (ConnectError), retrying (1/2)...");
  gui->_flush_queue();
  EXPECT_EQ(text(gui->_activity_lbl), "Upload Failed");
  EXPECT_EQ(tk().call({gui->_activity_dot, "itemcget", tk().call({gui->_activity_dot, "find", "all"}), "-fill"}), theme::C_PINK);
  pump(5300ms);
  EXPECT_EQ(text(gui->_activity_lbl), "Idle");  // the completion's 5 s timer
  gui->_q.push("[Upload] Starting: Table");
  gui->_flush_queue();
  pump(3000ms);  // the failure's 8 s timer fires although a new upload runs
  EXPECT_EQ(text(gui->_activity_lbl), "Idle");
  EXPECT_EQ(tk().call({gui->_activity_dot, "itemcget", tk().call({gui->_activity_dot, "find", "all"}), "-fill"}), theme::C_DIM);
}

TEST_F(HistoryWindow, AccountRowFollowsTheTokenStore) {
  open();
  struct Case {
    std::optional<UserTokens> tokens;
    std::string text, colour;
  } cases[] = {
      {UserTokens{"at", "rt", 1, UserInfo{"1", "ann_1", "Ann"}}, "ann_1", theme::C_LIME},
      {UserTokens{"at", "rt", 1, UserInfo{"1", "", "Ann"}}, "Connected", theme::C_LIME},
      {UserTokens{"at", "rt", 1, std::nullopt}, "Connected", theme::C_LIME},
      {std::nullopt, "Not Connected", theme::C_DIM},
  };
  for (const auto& c : cases) {
    if (c.tokens) {
      state->user_tokens.set(*c.tokens);
    } else {
      state->user_tokens.clear();
    }
    gui->_poll_roblox();
    EXPECT_EQ(text(gui->_roblox_lbl), c.text);
    EXPECT_EQ(fg(gui->_roblox_lbl), c.colour);
    const std::string dot = tk().call({gui->_roblox_dot, "itemcget", tk().call({gui->_roblox_dot, "find", "all"}), "-fill"});
    EXPECT_EQ(dot, c.tokens ? theme::C_LIME : theme::C_GRAY);
  }
}

TEST_F(HistoryWindow, ScreenshotsForReview) {
  open({record("c", "completed", "Medieval Wooden Chair"), record("b", "failed", "Lamp"), record("a", "processing", "Table")});
  state->session_upload_ids.add("c");
  gui->_on_upload_event();
  const auto folder = std::filesystem::path(BRIDGE_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(folder);
  auto shoot = [&](const std::string& name) {
    tk().call({"update"});
    if (std::system("command -v import >/dev/null 2>&1") != 0) return;
    const std::string id = tk().call({"winfo", "id", "."});
    const std::string command = "import -window " + id + " " + (folder / name).string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  };
  shoot("window-collapsed.png");
  gui->_toggle_history();
  shoot("window-expanded.png");
}

}  // namespace
}  // namespace bridge
