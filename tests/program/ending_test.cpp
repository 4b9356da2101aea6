// How the real program ends: by a signal, or by closing its window while an asset
// creation is on the wire. Either way every upload Roblox accepted is in the history
// file once the program is gone. Run through tests/support/private_network.sh.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/file.h>

#include <nlohmann/json.hpp>

#include "tests/program/bridge_process.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/window/x_server.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

// The top-level windows titled `title`, as the window system lists them.
std::vector<Window> windows_titled(Display* display, const std::string& title) {
  std::vector<Window> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// What the window's close button sends: WM_DELETE_WINDOW.
bool close_window(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  const auto windows = windows_titled(display, title);
  for (Window window : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return !windows.empty();
}

bool mapped(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  bool any = false;
  for (Window window : windows_titled(display, title)) {
    XWindowAttributes attributes{};
    any = any || (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable);
  }
  XCloseDisplay(display);
  return any;
}

class ProgramEnd : public ::testing::Test {
 protected:
  ProgramEnd()
      : scratch(fs::temp_directory_path() / ("bridge-ending-" + std::to_string(::getpid()))),
        history_file(scratch / "home" / ".ondrix" / "roblox-bridge" / "upload-history.json"),
        display(x_display(1280, 800)) {
    fs::remove_all(scratch);
    fs::create_directories(history_file.parent_path());
    roblox.add_download("/models/chair.glb", "glTF" + std::string(5000, '\7'));
  }
  ~ProgramEnd() override {
    bridge.reset();
    fs::remove_all(scratch);
  }
  void SetUp() override {
    ASSERT_FALSE(port_answers(BRIDGE_PORT))
        << "port 5330 is taken: run this test through tests/support/private_network.sh";
    bridge = std::make_unique<BridgeProcess>(
        std::vector<std::string>{
            "PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=" + (scratch / "home").string(),
            "XDG_CONFIG_HOME=" + (scratch / "config").string(), "XDG_STATE_HOME=" + (scratch / "state").string(),
            "ROBLOX_API_HOST=" + roblox.origin(), "ROBLOX_CREATOR_HUB_HOST=" + roblox.origin(),
            "ROBLOX_CLIENT_ID=" + FakeRobloxOptions().client_id,
            "ROBLOX_CLIENT_SECRET=" + FakeRobloxOptions().client_secret, "BRIDGE_TEST_CA_FILE=" + roblox.ca_file()},
        scratch);
    ASSERT_TRUE(bridge->serving()) << bridge->output() << bridge->errors();
    const std::string auth_url = json::parse(http_request(BRIDGE_PORT, "GET", "/roblox/authorize").body)["auth_url"];
    ASSERT_EQ(http_request(BRIDGE_PORT, "GET", "/roblox/callback?" + roblox.callback_query_for(auth_url)).status, 200u);
  }

  HttpAnswer import_chair() {
    return http_request(BRIDGE_PORT, "POST", "/import", {{"Content-Type", "application/json"}},
                        R"({"modelUrl":")" + roblox.origin() + R"(/models/chair.glb","displayName":"Chair"})");
  }
  // The record with this id as the file holds it; null when there is none.
  nlohmann::ordered_json record_in_file(const std::string& id) {
    const auto bytes = read_whole_file(history_file);
    const auto records = bytes ? parse_history_records(*bytes) : std::nullopt;
    if (records)
      for (const auto& record : *records)
        if (record.value("id", "") == id) return record;
    return nullptr;
  }
  bool creation_received() {
    for (const auto& r : roblox.server().requests())
      if (r.method == "POST" && r.target == "/assets/v1/assets") return true;
    return false;
  }

  fs::path scratch;
  fs::path history_file;
  std::string display;
  DisplayKept kept{display};
  FakeRoblox roblox;
  std::unique_ptr<BridgeProcess> bridge;
};

// The import's save fails while another process holds the lock file; the lock is let
// go, and the signal comes long before the saver would try again on its own.
TEST_F(ProgramEnd, AnEndSignalSavesTheHistoryFirst) {
  const int holder = ::open((history_file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const HttpAnswer started = import_chair();
  ASSERT_EQ(started.status, 200u) << started.body;
  const std::string id = json::parse(started.body)["result"]["operationId"];
  EXPECT_TRUE(record_in_file(id).is_null()) << "saved although the lock was held";
  ::close(holder);
  bridge->signal(SIGTERM);
  ASSERT_TRUE(bridge->ended_within(10s));
  EXPECT_TRUE(WIFSIGNALED(bridge->exit_status()) && WTERMSIG(bridge->exit_status()) == SIGTERM)
      << bridge->exit_status();
  EXPECT_EQ(record_in_file(id)["status"], "processing") << bridge->output();
}

// A logout (SIGHUP) and Ctrl+C (SIGINT) end it the same way: by that signal.
TEST_F(ProgramEnd, HangUpAndInterruptEndItToo) {
  for (int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    if (signal != SIGHUP) {
      bridge.reset();
      ASSERT_NO_FATAL_FAILURE(SetUp());
    }
    bridge->signal(signal);
    ASSERT_TRUE(bridge->ended_within(10s));
    EXPECT_TRUE(WIFSIGNALED(bridge->exit_status()) && WTERMSIG(bridge->exit_status()) == signal)
        << bridge->exit_status();
  }
}

TEST_F(ProgramEnd, ClosingWhileRobloxHoldsTheCreationAnswerEndsOnceTheRecordIsSaved) {
  FakeAnswer held;
  held.delay = 1500ms;
  held.body = R"({"path":"operations/op-held","done":false})";
  held.content_type = "application/json";
  roblox.server().on("POST", "/assets/v1/assets", [held](const RecordedRequest&) { return held; });

  std::thread web_app([&] {
    try {
      import_chair();
    } catch (const std::exception&) {
      // The program may end before the answer reaches the web app: the record matters.
    }
  });
  for (int i = 0; i < 500 && !creation_received(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(creation_received());
  ASSERT_TRUE(close_window(display, "Ondrix Roblox Bridge"));
  // Hidden at once, while the program waits for Roblox.
  for (int i = 0; i < 100 && mapped(display, "Ondrix Roblox Bridge"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(mapped(display, "Ondrix Roblox Bridge"));
  EXPECT_TRUE(record_in_file("op-held").is_null());
  ASSERT_TRUE(bridge->ended_within(20s));
  web_app.join();
  EXPECT_TRUE(WIFEXITED(bridge->exit_status()) && WEXITSTATUS(bridge->exit_status()) == 0) << bridge->exit_status();
  EXPECT_EQ(record_in_file("op-held")["status"], "processing") << bridge->output();
}

TEST_F(ProgramEnd, ClosingWithNothingOnTheWireEndsAtOnce) {
  ASSERT_TRUE(close_window(display, "Ondrix Roblox Bridge"));
  ASSERT_TRUE(bridge->ended_within(10s));
  EXPECT_TRUE(WIFEXITED(bridge->exit_status()) && WEXITSTATUS(bridge->exit_status()) == 0) << bridge->exit_status();
}

}  // namespace
}  // namespace bridge
