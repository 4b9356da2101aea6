#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

#include "tests/support/gui_services.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#include "window/bridge_gui.hpp"
#include "window/theme.hpp"
#include "window/window_sizes.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::free_port;
namespace paths = testing::paths;

struct Warning {
  std::string title;
  std::string message;
};

class Window : public ::testing::Test {
 protected:
  Window() : state(testing::test_settings(), testing::scratch_history_path()) {}

  std::unique_ptr<BridgeGUI> open(int port) {
    GuiSeams seams;
    seams.show_warning = [this](TkCalls&, const std::string& title, const std::string& message) {
      warnings.push_back({title, message});
    };
    return std::make_unique<BridgeGUI>(gui_services(state), port, seams);
  }

  static bool pump_until(BridgeGUI& gui, const std::function<bool()>& done) {
    return testing::pump_until(gui.tk(), done);
  }
  static std::string text_of(BridgeGUI& gui, const std::string& label) {
    return testing::WidgetReader(gui.tk()).text(label);
  }
  static std::string colour_of(BridgeGUI& gui, const std::string& label) {
    return testing::WidgetReader(gui.tk()).fg(label);
  }
  static std::string dot_of(BridgeGUI& gui, const std::string& canvas) {
    return testing::WidgetReader(gui.tk()).dot(canvas);
  }

  BridgeService state;
  std::vector<Warning> warnings;
};

TEST_F(Window, OpensWithItsStartingState) {
  auto gui = open(free_port());
  TkCalls& tk = gui->tk();
  tk.call({"update"});
  EXPECT_EQ(tk.call({"wm", "title", "."}), "Ondrix Roblox Bridge");
  EXPECT_EQ(tk.call({"winfo", "ismapped", "."}), "1");
  const auto sizes = window_sizes_for_screen(std::stoi(tk.call({"winfo", "screenwidth", "."})),
                                             std::stoi(tk.call({"winfo", "screenheight", "."})));
  // The table's width is the least; the content may need more (the link rows in this font).
  const std::string geometry = tk.call({"wm", "geometry", "."});
  EXPECT_GE(std::stoi(geometry), sizes.width);
  EXPECT_EQ(geometry.substr(geometry.find('x') + 1), std::to_string(sizes.collapsed_height) + "+50+50");
  // 200 x 250 at the least, wider where the header's title needs it.
  const auto least = TkCalls::split_list(tk.call({"wm", "minsize", "."}));
  ASSERT_EQ(least.size(), 2u);
  EXPECT_EQ(std::stoi(least[0]), std::max(200, std::stoi(tk.call({"winfo", "reqwidth", ".header"}))));
  EXPECT_EQ(least[1], "250");
  EXPECT_EQ(tk.call({".", "cget", "-bg"}), theme::C_BG);

  struct Row {
    std::string label, dot, text;
  } rows[] = {{paths::status_value("server"), paths::status_dot("server"), "Starting\u2026"},
              {paths::status_value("account"), paths::status_dot("account"), "Not Connected"},
              {paths::status_value("activity"), paths::status_dot("activity"), "Idle"}};
  for (const auto& row : rows) {
    EXPECT_EQ(text_of(*gui, row.label), row.text);
    EXPECT_EQ(colour_of(*gui, row.label), theme::C_DIM);
    EXPECT_EQ(dot_of(*gui, row.dot), theme::C_GRAY);
  }
  EXPECT_EQ(text_of(*gui, paths::arrow), "\u25B8");  // the history starts collapsed
}

TEST_F(Window, ShowsTheHeaderFooterAndCaptionsInOrder) {
  auto gui = open(free_port());
  TkCalls& tk = gui->tk();
  // Labels that are placed on screen, in the order of the widget tree.
  std::vector<std::string> texts;
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    if (w != "." && tk.call({"winfo", "manager", w}).empty()) return;
    if (tk.call({"winfo", "class", w}) == "Label") texts.push_back(tk.call({w, "cget", "-text"}));
    for (const auto& child : TkCalls::split_list(tk.call({"winfo", "children", w}))) walk(child);
  };
  walk(".");
  const std::vector<std::string> expected{
      "Ondrix",         "Roblox Bridge",   "Server",   "Starting\u2026",
      "Roblox Account", "Not Connected",   "Activity", "Idle",
      "\u25B8",         " Upload History", "",         "Open Ondrix Workspace to start"};
  EXPECT_EQ(texts, expected);
}

TEST_F(Window, StartsTheServiceAndShowsRunning) {
  const unsigned short port = free_port();
  auto gui = open(port);
  gui->start();
  ASSERT_TRUE(pump_until(*gui, [&] { return text_of(*gui, paths::status_value("server")) == "Running"; }));
  EXPECT_EQ(colour_of(*gui, paths::status_value("server")), theme::C_LIME);
  EXPECT_EQ(dot_of(*gui, paths::status_dot("server")), theme::C_LIME);
  for (int i = 0; i < 100; ++i) {
    try {
      EXPECT_EQ(testing::http_request(port, "GET", "/status").status, 200);
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // the server binds just after "Running" is posted
    }
  }
  EXPECT_TRUE(warnings.empty());
}

// The probe asks GET /status: a bridge names its service there, another program does not.
TEST_F(Window, HeldPortSaysWhoHoldsItAndStartsNoService) {
  testing::TestService other_bridge;
  asio::io_context io;
  asio::ip::tcp::acceptor other_program(io, {asio::ip::make_address_v4("127.0.0.1"), 0});  // listens, never answers
  const unsigned short program_port = other_program.local_endpoint().port();
  struct Case {
    const char* name;
    unsigned short port;
    std::string row;
    std::string title;
    std::string message;
  } cases[] = {
      {"a second copy of the bridge", other_bridge.port(), "Already Running", "Already Running",
       "Ondrix Roblox Bridge is already running on port " + std::to_string(other_bridge.port()) +
           ".\n\nOnly one instance can run at a time.\nThis window will stay open and take over when the other one "
           "is closed."},
      {"another program", program_port, "Port " + std::to_string(program_port) + ": Other Program", "Port In Use",
       "Port " + std::to_string(program_port) +
           " is used by another program, so Ondrix Roblox Bridge cannot start.\n\nClose that program and start the "
           "bridge again.\nThis window will stay open but the server is inactive."},
  };
  for (const auto& c : cases) {
    warnings.clear();
    auto gui = open(c.port);
    gui->start();
    ASSERT_TRUE(pump_until(*gui, [&] { return !warnings.empty(); })) << c.name;
    EXPECT_EQ(text_of(*gui, paths::status_value("server")), c.row) << c.name;
    EXPECT_EQ(colour_of(*gui, paths::status_value("server")), theme::C_PINK) << c.name;
    EXPECT_EQ(dot_of(*gui, paths::status_dot("server")), theme::C_PINK) << c.name;
    EXPECT_EQ(warnings[0].title, c.title) << c.name;
    EXPECT_EQ(warnings[0].message, c.message) << c.name;
    EXPECT_FALSE(state.outbound().is_open()) << c.name;
  }
}

TEST_F(Window, BindFailureAfterRunningTurnsToAlreadyRunning) {
  // Bound but not listening: the probe is refused, the bind then fails.
  asio::io_context io;
  asio::ip::tcp::socket holder(io);
  holder.open(asio::ip::tcp::v4());
  holder.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  const unsigned short port = holder.local_endpoint().port();
  auto gui = open(port);
  gui->start();
  ASSERT_TRUE(pump_until(*gui, [&] { return !warnings.empty(); }));
  EXPECT_EQ(text_of(*gui, paths::status_value("server")), "Already Running");
}

// Xvfb has no window manager to minimise a window, so the window is hidden instead:
// deiconify brings back either.
TEST_F(Window, FocusRequestRestoresAHiddenWindow) {
  const unsigned short port = free_port();
  auto gui = open(port);
  gui->start();
  ASSERT_TRUE(pump_until(*gui, [&] { return text_of(*gui, paths::status_value("server")) == "Running"; }));
  gui->tk().call({"wm", "withdraw", "."});
  gui->tk().call({"update"});
  ASSERT_EQ(gui->tk().call({"wm", "state", "."}), "withdrawn");
  std::string answer;
  std::thread web_app([&] {
    for (int i = 0; i < 100 && answer.empty(); ++i) {
      try {
        answer = testing::http_request(port, "POST", "/focus").body;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(20ms);
      }
    }
  });
  // The answer does not wait for the window: it arrives while this thread is not pumping.
  web_app.join();
  EXPECT_EQ(answer, R"({"success":true})");
  EXPECT_TRUE(pump_until(*gui, [&] { return gui->tk().call({"wm", "state", "."}) == "normal"; }));
}

TEST_F(Window, CloseDestroysTheWindow) {
  auto gui = open(free_port());
  TkCalls& tk = gui->tk();
  tk.call(TkCalls::split_list(tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})));
  EXPECT_EQ(gui->tk().try_call({"winfo", "exists", "."}), "");
}

}  // namespace
}  // namespace bridge
