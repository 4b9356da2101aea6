// The log file as a user gets it: the real binary, started on a display of its own
// against the fake Roblox, with HOME and XDG_STATE_HOME in a scratch folder. Run through
// tests/support/private_network.sh, so its port 5330 is private and it may mount.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bridge_version.hpp"
#include "server/history/history_file.hpp"
#include "tests/program/bridge_process.hpp"
#include "tests/support/fake_roblox.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/window/x_server.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bridge::testing;
using nlohmann::json;

const std::regex STAMPED(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} (.*))");

std::string read(const fs::path& p) { return read_whole_file(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

unsigned mode_of(const fs::path& p) {
  struct stat s {};
  return ::stat(p.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

class LogFileOfTheProgram : public ::testing::Test {
 protected:
  LogFileOfTheProgram() : scratch(fs::temp_directory_path() / ("bridge-program-" + std::to_string(::getpid()))) {
    fs::remove_all(scratch);
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "config");
    roblox.add_download("/models/chair.glb", "glTF" + std::string(5000, '\7'));
  }
  ~LogFileOfTheProgram() override {
    bridge.reset();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    fs::remove_all(scratch);
  }

  void SetUp() override {
    ASSERT_FALSE(port_answers(BRIDGE_PORT))
        << "port 5330 is taken: run this test through tests/support/private_network.sh";
  }

  // Starts the bridge; with `xdg_state_home` empty the log goes to HOME's default folder.
  void start(const fs::path& xdg_state_home) {
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + x_display(1280, 800),
        "HOME=" + (scratch / "home").string(),
        "XDG_CONFIG_HOME=" + (scratch / "config").string(),
        "ROBLOX_API_HOST=" + roblox.origin(),
        "ROBLOX_CREATOR_HUB_HOST=" + roblox.origin(),
        "ROBLOX_CLIENT_ID=" + FakeRobloxOptions().client_id,
        "ROBLOX_CLIENT_SECRET=" + FakeRobloxOptions().client_secret,
        "BRIDGE_TEST_CA_FILE=" + roblox.ca_file(),
    };
    if (!xdg_state_home.empty()) environment.push_back("XDG_STATE_HOME=" + xdg_state_home.string());
    bridge = std::make_unique<BridgeProcess>(environment, scratch);
    ASSERT_TRUE(bridge->serving()) << bridge->output() << bridge->errors();
  }

  // A tmpfs over `folder` with the given mount flags and options; false when this
  // process may not mount.
  bool mount_tmpfs(const fs::path& folder, unsigned long flags, const std::string& options) {
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
    mounts.push_back(folder);
    return true;
  }

  HttpAnswer get(const std::string& target) { return http_request(BRIDGE_PORT, "GET", target); }
  HttpAnswer post(const std::string& target, const std::string& body = "") {
    return http_request(BRIDGE_PORT, "POST", target,
                        body.empty() ? Headers{} : Headers{{"Content-Type", "application/json"}}, body);
  }

  // What the browser does with auth_url: the fake signs in and sends it to the callback.
  HttpAnswer sign_in() {
    const std::string auth_url = json::parse(get("/roblox/authorize").body)["auth_url"];
    return get("/roblox/callback?" + roblox.callback_query_for(auth_url));
  }

  fs::path scratch;
  DisplayKept kept{x_display(1280, 800)};
  FakeRoblox roblox{FakeRobloxOptions{.access_token_seconds = 30}};  // every import refreshes first
  std::unique_ptr<BridgeProcess> bridge;
  std::vector<fs::path> mounts;
};

// Every secret the session handed around, read from what the fake Roblox received.
std::set<std::string> secrets_of(const std::vector<RecordedRequest>& requests, std::set<std::string>& kinds) {
  std::set<std::string> secrets = {FakeRobloxOptions().client_secret};
  for (const auto& r : requests) {
    if (const std::string auth = r.header("Authorization"); auth.rfind("Bearer ", 0) == 0) {
      secrets.insert(auth.substr(7));
      kinds.insert("access_token");
    }
    if (r.method != "POST" || r.target.rfind("/oauth/v1/token", 0) != 0) continue;
    for (const auto& [name, value] : parse_form(r.body))
      if (name == "code" || name == "code_verifier" || name == "refresh_token" || name == "token") {
        secrets.insert(value);
        kinds.insert(name);
      }
  }
  return secrets;
}

TEST_F(LogFileOfTheProgram, AFullSessionIsLoggedPrivatelyWithTimeStampsAndNoSecret) {
  const fs::path state_home = scratch / "state";
  // An unreadable history: its line, logged while the service state comes up, is in the file too.
  write(scratch / "home" / ".ondrix" / "roblox-bridge" / "upload-history.json", "{not json");
  ASSERT_NO_FATAL_FAILURE(start(state_home));
  ASSERT_EQ(sign_in().status, 200u);
  const HttpAnswer started = post(
      "/import", R"({"modelUrl":")" + roblox.origin() + R"(/models/chair.glb","format":"glb","displayName":"Chair"})");
  ASSERT_EQ(started.status, 200u) << started.body;
  const std::string id = json::parse(started.body)["result"]["operationId"];
  EXPECT_EQ(json::parse(get("/upload-status/" + id).body)["result"]["status"], "completed");
  EXPECT_EQ(post("/disconnect").status, 200u);
  bridge->stop();

  const fs::path file = state_home / "ondrix-roblox-bridge" / "bridge.log";
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = read(file);

  // Standard output keeps its plain lines; the file has the same lines, each stamped.
  const std::vector<std::string> plain = lines_of(bridge->output());
  std::vector<std::string> unstamped;
  for (const auto& line : lines_of(text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, STAMPED)) << line;
    unstamped.push_back(m[1]);
  }
  EXPECT_EQ(unstamped, plain);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], std::string("[Bridge] Ondrix Roblox Bridge ") + BRIDGE_VERSION + ", log file " + file.string());
  for (const char* expected :
       {"[History] upload-history.json could not be read; kept it as upload-history.json.unreadable",
        "[OAuth] Token received successfully!", "[OAuth] User: ann_1", "[Token] Refreshed. Expires in 30s",
        "[Upload] Starting: Chair", "[Poll] Upload completed!", "[OAuth] Disconnected"})
    EXPECT_NE(text.find(std::string(" ") + expected + "\n"), std::string::npos) << expected << " in:\n" << text;

  std::set<std::string> kinds;
  for (const auto& secret : secrets_of(roblox.server().requests(), kinds)) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(bridge->output().find(secret), std::string::npos) << secret;
  }
  // The session did hand every kind around, so the search above looked for each.
  EXPECT_EQ(kinds, (std::set<std::string>{"access_token", "code", "code_verifier", "refresh_token", "token"}));
}

TEST_F(LogFileOfTheProgram, RotatesAtOneMebibyteKeepingThreeInTheHomeDefaultFolder) {
  const fs::path file = scratch / "home" / ".local" / "state" / "ondrix-roblox-bridge" / "bridge.log";
  const std::string old_lines = [] {
    std::string s;
    while (s.size() < (1u << 20) - 300) s += "2026-12-13T08:00:00.000 [OAuth] Disconnected\n";
    return s;
  }();
  write(file, old_lines);
  write(file.string() + ".1", "one\n");
  write(file.string() + ".2", "two\n");
  write(file.string() + ".3", "three\n");

  ASSERT_NO_FATAL_FAILURE(start({}));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(get("/roblox/authorize").status, 200u);
  bridge->stop();

  const std::string first = read(file.string() + ".1");
  EXPECT_LE(first.size(), 1u << 20);
  EXPECT_EQ(first.rfind(old_lines, 0), 0u) << "the old lines go on in bridge.log.1";
  EXPECT_NE(first.find("[Bridge] Ondrix Roblox Bridge"), std::string::npos);
  EXPECT_EQ(read(file.string() + ".2"), "one\n");
  EXPECT_EQ(read(file.string() + ".3"), "two\n");
  EXPECT_FALSE(fs::exists(file.string() + ".4"));
  const std::string now = read(file);
  for (const auto& line : lines_of(now))
    EXPECT_NE(line.find("[OAuth] Generated auth URL for popup"), std::string::npos);
  EXPECT_EQ(count_of(first + now, "[OAuth] Generated auth URL for popup"), 10u);
}

TEST_F(LogFileOfTheProgram, AReadOnlyOrFullLogFolderLeavesTheProgramRunning) {
  struct Case {
    const char* name;
    unsigned long flags;
    const char* options;
    const char* reason;
  } cases[] = {
      {"read-only", MS_RDONLY, "mode=0700", "Read-only file system"},
      {"full", 0, "size=8k,mode=0700", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path state_home = scratch / c.name;
    const fs::path folder = state_home / "ondrix-roblox-bridge";
    if (!mount_tmpfs(folder, c.flags, c.options)) GTEST_SKIP() << "this process may not mount: " << strerror(errno);
    ASSERT_NO_FATAL_FAILURE(start(state_home));
    const std::string report = "[Log] Cannot write " + (folder / "bridge.log").string() + " (" + c.reason +
                               "); the log file stays silent until the bridge restarts";
    // Enough lines to fill the small disk several times over.
    for (int i = 0; i < 400 && bridge->output().find(report) == std::string::npos; ++i)
      ASSERT_EQ(get("/roblox/authorize").status, 200u);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(get("/roblox/authorize").status, 200u);
    EXPECT_TRUE(bridge->running());
    EXPECT_EQ(get("/status").status, 200u);
    bridge->stop();
    const std::string output = bridge->output();
    EXPECT_EQ(count_of(output, report), 1u) << output;
    // Standard output still has every line, before and after the file fell silent.
    EXPECT_EQ(output.rfind("[Bridge] Ondrix Roblox Bridge", 0), 0u) << output;
    const auto at = output.find(report);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string after = output.substr(at);
    EXPECT_EQ(count_of(after, "[OAuth] Generated auth URL for popup"), 5u);
  }
}

}  // namespace
}  // namespace bridge
