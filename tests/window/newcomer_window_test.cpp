// What a new user meets in the window: the "Not Set Up" state, the keyboard, the
// request for attention, a second start, and the Activity row told by the service.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/settings.hpp"
#include "tests/support/gui_services.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#include "window/attention.hpp"
#include "window/bridge_gui.hpp"
#include "window/desktop_identity.hpp"
#include "window/keyboard_focus.hpp"
#include "window/setup_state.hpp"
#include "window/theme.hpp"
#include "window/widgets.hpp"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace bridge {
namespace {
using nlohmann::ordered_json;
namespace paths = testing::paths;

// The shared test record, of no account and with a short asset link.
ordered_json record(const std::string& id, const std::string& status) {
  auto r = testing::test_record(id, status);
  r["robloxUsername"] = "";
  if (status == "completed") r["assetUrl"] = "https://create.roblox.test/4242";
  return r;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class NewcomerWindow : public ::testing::Test {
 protected:
  ~NewcomerWindow() override {
    gui.reset();
    state.reset();
    std::filesystem::remove_all(scratch);
  }

  void open(Settings settings = testing::test_settings(), const std::vector<ordered_json>& records = {},
            unsigned short port = testing::free_port()) {
    if (!records.empty()) {
      UploadHistory seed(scratch / "history.json");
      for (auto it = records.rbegin(); it != records.rend(); ++it) seed.add(testing::record_of(*it));
    }
    state = std::make_unique<BridgeService>(std::move(settings), scratch / "history.json");
    GuiSeams seams;
    seams.show_warning = [this](TkCalls&, const std::string& title, const std::string&) { warnings.push_back(title); };
    seams.show_error = [this](TkCalls&, const std::string& title, const std::string&) { warnings.push_back(title); };
    seams.ask_yes_no = [this](TkCalls&, const std::string& title, const std::string&) {
      warnings.push_back(title);
      return false;
    };
    seams.open_url = [this](const std::string& url) { opened.push_back(url); };
    seams.now_ms = [] { return 1; };
    seams.after = timers.source();
    seams.attention = [this](TkCalls&, bool wanted) { attention.push_back(wanted); };
    seams.settings_file = scratch / "config" / "bridge.env";
    seams.port_watch_ms = 100;
    gui = std::make_unique<BridgeGUI>(gui_services(*state), port, seams);
    gui->start();
    tk().call({"update"});
  }

  TkCalls& tk() { return gui->tk(); }
  testing::WidgetReader read() { return testing::WidgetReader(tk()); }
  std::string focused() { return tk().call({"focus"}); }
  // A key pressed while the window has the focus.
  void key(const std::string& event) {
    const std::string target = focused();
    tk().call({"event", "generate", target.empty() ? "." : target, event});
    tk().call({"update"});
  }
  void upload(const std::string& id, const ordered_json& change, bool add) {
    state->uploads().session_ids().add(id);
    if (add)
      state->history().add(testing::record_of(change));
    else
      state->history().update(id, testing::update_of(change));
    gui->post_upload_event();
    tk().process_pending_events();
  }

  std::filesystem::path scratch = testing::scratch_history_path().parent_path();
  testing::FakeTimers timers;
  std::unique_ptr<BridgeService> state;
  std::unique_ptr<BridgeGUI> gui;
  std::vector<std::string> warnings, opened;
  std::vector<bool> attention;
};

TEST_F(NewcomerWindow, WithoutAClientTheAccountRowSaysNotSetUpAndOpensTheSettingsFolder) {
  struct Case {
    const char* name;
    bool id, secret;
    std::string missing;
  } cases[] = {
      {"nothing set", false, false, "ROBLOX_CLIENT_ID is missing"},
      {"a secret without a client id", false, true, "ROBLOX_CLIENT_ID is missing"},
  };
  for (const auto& c : cases) {
    Settings settings = testing::test_settings();
    if (!c.id) settings.client_id.clear();
    if (!c.secret) settings.client_secret.clear();
    opened.clear();
    open(settings);
    const std::string value = paths::status_value("account"), row = ".status.card.account";
    EXPECT_EQ(read().text(value), "Not Set Up") << c.name;
    EXPECT_EQ(read().fg(value), theme::C_PINK) << c.name;
    EXPECT_EQ(read().dot(paths::status_dot("account")), theme::C_PINK) << c.name;
    const std::string tip = tk().call({"set", "::bridge_tip_text(" + value + ")"});
    EXPECT_NE(tip.find(c.missing), std::string::npos) << tip;
    EXPECT_NE(tip.find("to bridge.env in\n" + (scratch / "config").string() + "\n"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Restart the bridge"), std::string::npos) << tip;
    timers.advance(3000);  // the account poll leaves it so
    EXPECT_EQ(read().text(value), "Not Set Up") << c.name;

    // A click makes the folder and a template, and opens the folder.
    std::filesystem::remove_all(scratch / "config");
    read().click(row + ".value");
    EXPECT_EQ(opened, std::vector<std::string>{(scratch / "config").string()}) << c.name;
    EXPECT_EQ(file_text(scratch / "config" / "bridge.env"), settings_template()) << c.name;
    // One the user has filled in is never overwritten.
    std::ofstream(scratch / "config" / "bridge.env") << "ROBLOX_CLIENT_ID=1\n";
    read().click(row);
    EXPECT_EQ(file_text(scratch / "config" / "bridge.env"), "ROBLOX_CLIENT_ID=1\n") << c.name;
    EXPECT_EQ(opened.size(), 2u) << c.name;
    gui.reset();
    state.reset();
    timers = testing::FakeTimers{};  // drops the closed window's timers
  }
  // The template reads back as settings that are not set yet.
  for (const auto& [name, value] : parse_env_file(settings_template())) EXPECT_EQ(value, "") << name;
}

TEST_F(NewcomerWindow, ASetUpWindowShowsTheAccountAsBefore) {
  Settings public_client = testing::test_settings();
  public_client.client_secret.clear();  // a client id alone is set up
  open(public_client);
  EXPECT_EQ(read().text(paths::status_value("account")), "Not Connected");
  EXPECT_EQ(tk().call({".status.card.account", "cget", "-takefocus"}), "0");
}

TEST_F(NewcomerWindow, TabReachesEveryActionInReadingOrderAndReturnOrSpaceRunsIt) {
  Settings unset = testing::test_settings();
  unset.client_id.clear();
  open(unset, {record("c", "completed"), record("f", "failed"), record("p", "processing")});
  state->account().tokens().set({"at", "rt", 1e12, UserInfo{"1", "ann_1", "Ann"}});
  upload("n", record("n", "completed"), true);  // the latest card of this run
  tk().call({"focus", "-force", "."});
  tk().call({"update"});

  const std::string account = ".status.card.account", toggle = ".history.toggle";
  const std::string latest = ".content.latest.card.row3.";
  const std::vector<std::string> collapsed = {account, toggle, latest + "hub", latest + "studio", latest + "copy"};
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    key("<Tab>");
    seen.push_back(focused());
  }
  EXPECT_EQ(seen, collapsed);
  key("<Tab>");
  EXPECT_EQ(focused(), account) << "wraps round";
  key("<Shift-Tab>");
  EXPECT_EQ(focused(), collapsed.back());

  // The ring: the accent colour on the focused action, the background elsewhere.
  for (const auto& action : collapsed) {
    EXPECT_EQ(tk().call({action, "cget", "-highlightcolor"}), theme::C_LIME) << action;
    EXPECT_GT(std::stoi(tk().call({action, "cget", "-highlightthickness"})), 0) << action;
  }
  EXPECT_EQ(tk().call({toggle, "cget", "-highlightbackground"}), theme::C_BG);
  EXPECT_EQ(tk().call({latest + "hub", "cget", "-highlightbackground"}), theme::C_CARD);

  // Return on a link runs it; Space on the toggle opens the history.
  tk().call({"focus", latest + "hub"});
  key("<Return>");
  EXPECT_EQ(opened, std::vector<std::string>{"https://create.roblox.test/4242"});
  tk().call({"focus", latest + "studio"});
  key("<space>");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].rfind("roblox-studio:1+", 0), 0u);
  tk().call({"focus", latest + "copy"});
  key(tk().call({"tk", "windowingsystem"}) == "x11" ? "<KP_Enter>" : "<Return>");  // Windows calls both Return
  EXPECT_EQ(read().text(latest + "copy"), "Copied!");
  tk().call({"focus", toggle});
  key("<space>");
  ASSERT_EQ(read().text(paths::arrow), "\u25BE");

  // Expanded: the toggle, Clear All, then each card's links and delete mark, top to bottom.
  std::vector<std::string> expanded = {account, toggle, paths::clear};
  for (const auto& card : read().packed(paths::cards)) {
    const std::string row3 = card + ".row3.";
    if (tk().call({"winfo", "exists", row3 + "hub"}) == "1")
      for (const char* link : {"hub", "studio", "copy"}) expanded.push_back(row3 + link);
    expanded.push_back(row3 + "delete");
  }
  ASSERT_EQ(expanded.size(), 3u + 4 + 4 + 1 + 1);  // n, c (links and mark), f (mark), p (a leftover: mark)
  tk().call({"focus", account});
  seen = {account};
  for (std::size_t i = 1; i < expanded.size(); ++i) {
    key("<Tab>");
    seen.push_back(focused());
  }
  EXPECT_EQ(seen, expanded);

  // Space on the last delete mark removes its record; Return on Clear All asks first.
  key("<space>");
  EXPECT_EQ(testing::elements_of(state->history().get_all()).size(), 3u);
  tk().call({"focus", paths::clear});
  key("<Return>");
  EXPECT_EQ(warnings, std::vector<std::string>{"Clear History"});
  // Return on the account row opens the settings folder; Escape folds the history.
  tk().call({"focus", account});
  key("<Return>");
  EXPECT_EQ(opened.size(), 3u);
  key("<Escape>");
  EXPECT_EQ(read().text(paths::arrow), "\u25B8");
}

TEST(KeyboardOrder, NextFocusWrapsAndStartsAtAnEnd) {
  const std::vector<std::string> order = {"a", "b", "c"};
  EXPECT_EQ(next_focus(order, "", true), 0u);
  EXPECT_EQ(next_focus(order, ".", false), 2u);
  EXPECT_EQ(next_focus(order, "b", true), 2u);
  EXPECT_EQ(next_focus(order, "c", true), 0u);
  EXPECT_EQ(next_focus(order, "a", false), 2u);
  EXPECT_EQ(next_focus({}, "a", true), std::nullopt);
}

TEST_F(NewcomerWindow, AnUploadThatEndsAsksForAttentionUntilTheWindowHasTheFocus) {
  open();
  tk().call({"focus", "-force", ".content"});  // some widget of another application
  tk().call({"focus", "-force", "."});
  tk().call({"update"});
  // In front and focused: nothing to ask.
  upload("a", record("a", "processing"), true);
  upload("a", {{"status", "completed"}}, false);
  EXPECT_EQ(attention, std::vector<bool>{});

  // Not in front: the end of an upload asks once, however often its record is redrawn.
  tk().call({"wm", "withdraw", "."});
  tk().call({"update"});
  upload("b", record("b", "processing"), true);
  EXPECT_EQ(attention, std::vector<bool>{});
  upload("b", {{"status", "failed"}}, false);
  upload("b", {{"error", "again"}}, false);
  EXPECT_EQ(attention, std::vector<bool>{true});
  // An import that ended in an error answer asks too, but a request stands only once.
  gui->post_import_failed();
  tk().process_pending_events();
  EXPECT_EQ(attention, std::vector<bool>{true});

  // The window comes back and gets the focus: the request ends.
  tk().call({"wm", "deiconify", "."});
  tk().call({"focus", "-force", "."});
  tk().call({"update"});
  EXPECT_EQ(attention, (std::vector<bool>{true, false}));
  // Earlier runs' records never ask.
  state->history().add(testing::record_of(record("old", "completed")));
  tk().call({"wm", "withdraw", "."});
  tk().call({"update"});
  gui->post_upload_event();
  tk().process_pending_events();
  EXPECT_EQ(attention, (std::vector<bool>{true, false}));
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST_F(NewcomerWindow, OnX11TheRequestIsTheUrgencyHintOfTheWindowManagersWindow) {
  open();
  const X11Wrapper wrapper = x11_wrapper_window(tk());
  ASSERT_NE(wrapper.window, 0u);
  auto urgent = [&] {
    XWMHints* hints = XGetWMHints(static_cast<Display*>(wrapper.display), wrapper.window);
    const bool set = hints && (hints->flags & XUrgencyHint);
    if (hints) XFree(hints);
    return set;
  };
  EXPECT_FALSE(urgent());
  ask_attention_of_system(tk(), true);
  EXPECT_TRUE(urgent());
  ask_attention_of_system(tk(), false);
  EXPECT_FALSE(urgent());
}
#endif

// The running copy as a whole service; its window only counts the requests to come forward.
class CountingWindow : public WindowPort {
 public:
  void post(std::function<void()> task) override { task(); }
  void post_upload_event() override {}
  void post_bring_to_front() override { ++forward; }
  std::atomic<int> forward{0};
};

TEST_F(NewcomerWindow, ASecondStartBringsTheFirstForwardAndTakesOverWhenItEnds) {
  auto first = std::make_unique<testing::TestService>();
  CountingWindow first_window;
  first->frame().window().attach(&first_window);
  const unsigned short port = first->port();
  open(testing::test_settings(), {}, port);
  const std::string server = paths::status_value("server");
  ASSERT_TRUE(testing::pump_until(tk(), [&] { return !warnings.empty(); }));
  EXPECT_EQ(warnings, std::vector<std::string>{"Already Running"});
  EXPECT_EQ(first_window.forward.load(), 1);
  EXPECT_EQ(read().text(server), "Already Running");

  // The first copy ends: the second serves on the same port within about two seconds.
  first->frame().window().detach();
  first.reset();
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::pump_until(tk(), [&] { return read().text(server) == "Running"; }));
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(2));
  EXPECT_EQ(read().fg(server), theme::C_LIME);
  int status = 0;
  ASSERT_TRUE(testing::pump_until(tk(), [&] {
    try {
      status = testing::http_request(port, "GET", "/status").status;
    } catch (const std::exception&) {}
    return status == 200;
  }));
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(NewcomerWindow, TheServiceTellsTheActivityRowWhatHappened) {
  open();
  gui->post_upload_started("Chair");
  tk().process_pending_events();
  EXPECT_EQ(read().text(paths::status_value("activity")), "Uploading \"Chair\"\u2026");
  // A history that cannot be saved reads as such, not as a failed upload, whatever its line says.
  state->frame().log("[History] The upload history could not be saved: upload_history.json: Input/output error");
  gui->post_history_not_saved();
  tk().process_pending_events();
  timers.advance(80);
  EXPECT_EQ(read().text(paths::status_value("activity")), "History Not Saved");
}

TEST_F(NewcomerWindow, TheHeaderHasAWordSpaceBetweenItsTwoWords) {
  open();
  const auto number = [&](const std::vector<std::string>& words) { return std::stoi(tk().call(words)); };
  const std::string ondrix = ".header.title.ondrix", bridge = ".header.title.bridge";
  // Between the two texts: the packing's gap and the labels' own padding.
  const int gap = number({"winfo", "x", bridge}) - number({"winfo", "x", ondrix}) - number({"winfo", "width", ondrix}) +
                  label_frame_width(tk());
  const std::string font = tk().call({bridge, "cget", "-font"});
  const int space = number({"font", "measure", font, " "});
  EXPECT_GE(gap, space - 1);
  EXPECT_LE(gap, space + 2);
}

}  // namespace
}  // namespace bridge
