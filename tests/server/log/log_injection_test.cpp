// Outside text sent to each route that logs it must stay inside its own line: no
// request can add a line, move the cursor or hide text behind a bidi override.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>

#include "server/stdout_log.hpp"
#include "server/text.hpp"
#include "tests/server/upload/upload_fixture.hpp"
#include "tests/support/model_files.hpp"
#include "tests/support/zip_builder.hpp"

namespace bridge {
namespace {
using namespace std::string_literals;
using namespace bridge::testing;
using nlohmann::json;

// CR, LF, ESC (a screen clear), NUL and a right-to-left override, then a forged line.
const std::string HOSTILE = "\r\n\x1b[2J\0\xe2\x80\xae [OAuth] Disconnected\n\x1b]0;title\x07"s;
// A web page is free to send a whole megabyte of it.
const std::string LONG_HOSTILE = std::string(100000, 'f') + HOSTILE;

// The first byte sequence that has no place in log text, or "" when there is none.
// Lines end with LF alone; everything else below 0x20, DEL, C1, the line and paragraph
// separators and the bidi controls must arrive escaped.
std::string first_control(const std::string& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto c = static_cast<unsigned char>(log[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return "byte " + std::to_string(c) + " at " + std::to_string(i);
    if (c == 0xc2 && i + 1 < log.size() && static_cast<unsigned char>(log[i + 1]) < 0xa0)
      return "C1 at " + std::to_string(i);
    if (c == 0xe2 && i + 2 < log.size() && log[i + 1] == '\x80') {
      const auto third = static_cast<unsigned char>(log[i + 2]);
      if (third == 0xa8 || third == 0xa9 || (third >= 0xaa && third <= 0xae))
        return "separator or bidi control at " + std::to_string(i);
    }
  }
  return "";
}

std::size_t longest_line(const std::string& log) {
  std::size_t longest = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  return longest;
}

std::size_t lines_in(const std::string& log) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

class LogInjection : public UploadFixture {
 protected:
  LogInjection() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer(glb_of({grid(1, 1)})); });
    models.on("GET", "/names.zip", [](const RecordedRequest&) {
      return file_answer(make_zip({{"a" + HOSTILE + ".png", "png"}, {HOSTILE, "x"}}));
    });
  }

  HttpAnswer get(const std::string& target) { return http_request(service.port(), "GET", target); }

  // What the browser does with auth_url: the fake signs in and redirects back.
  HttpAnswer sign_in() {
    const std::string auth_url = json::parse(get("/roblox/authorize").body)["auth_url"];
    return get("/roblox/callback?" + roblox.callback_query_for(auth_url));
  }
};

TEST_F(LogInjection, EveryRouteKeepsOutsideTextInItsOwnLine) {
  struct Case {
    const char* name;
    std::function<HttpAnswer()> send;
    unsigned status;
    std::size_t lines;  // exactly what the request adds to the log
  };
  const std::vector<Case> cases = {
      {"callback state and code (their first eight characters)",
       [&] { return get("/roblox/callback?state=" + form_encode(HOSTILE) + "&code=" + form_encode(HOSTILE)); }, 400, 1},
      {"upload-status id in the line of a failure",
       [&] {
         roblox.server().on("GET", "/assets/v1/operations/*",
                            [](const RecordedRequest&) { return json_answer(200, "[]"); });
         return get("/upload-status/" + percent_encode_segment(HOSTILE));
       },
       500, 2},  // "Checking upload status", "Exception in GET /upload-status/..."
      {"import displayName and a download that fails",
       [&] {
         return import({{"modelUrl", "http://127.0.0.1:1/" + percent_encode_segment(HOSTILE) + ".glb"},
                        {"displayName", HOSTILE}});
       },
       502, 3},  // "Starting", "Download network error", "Failed"
      {"ZIP entry names",
       [&] {
         return import({{"modelUrl", model_url("/names.zip")}, {"displayName", "Chair"}, {"format", "fbx"}});
       },
       400, 5},  // "Starting", "Model downloaded", "Extracting", "No fbx found", "Failed"
      {"import format of a plain model",
       [&] {
         return import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}, {"format", LONG_HOSTILE}});
       },
       200, 4},  // "Starting", "Model downloaded", "<format> file", "Uploading"
      {"import format of a ZIP",
       [&] {
         return import({{"modelUrl", model_url("/names.zip")}, {"displayName", "Chair"}, {"format", LONG_HOSTILE}});
       },
       400, 5},  // "Starting", "Model downloaded", "Extracting", "No <format> found", "Failed"
      {"Roblox user name at sign-in",
       [&] {
         roblox.set_claims({{"sub", "2000001"}, {"name", "Ann"}, {"preferred_username", HOSTILE}});
         return sign_in();
       },
       200, 4},  // "Generated auth URL", "Callback received", "Token received", "User"
      {"Roblox failure message at creation",
       [&] {
         roblox.set_plan(done_now([](OperationPlan& p) { p.error = json{{"message", HOSTILE}}; }));
         return import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
       },
       400, 6},  // "Starting", "Model downloaded", "GLB file", "Uploading", "Immediately failed", "Failed"
      {"Roblox failure message at a poll",
       [&] {
         roblox.set_plan(OperationPlan{});
         const HttpAnswer started = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
         const std::string id = json::parse(started.body)["result"]["operationId"];
         roblox.server().on("GET", "/assets/v1/operations/*", [](const RecordedRequest&) {
           return json_answer(200, json{{"done", true}, {"error", {{"message", HOSTILE}}}}.dump());
         });
         service.clear_log();
         return get("/upload-status/" + id);
       },
       200, 2},  // "Checking upload status", "Upload failed"
      {"Roblox body of a refused token refresh",
       [&] {
         service.on_loop([&] {
           service.bridge().account().tokens().set(
               {"at-old", "rt-old", UPLOAD_T0 + 30, UserInfo{"2000001", "ann_1", "Ann"}});
         });
         roblox.server().on("POST", "/oauth/v1/token",
                            [](const RecordedRequest&) { return json_answer(400, HOSTILE); });
         return get("/upload-status/op-1");
       },
       401, 1},  // "Refresh failed"
  };
  for (const auto& c : cases) {
    service.clear_log();
    const HttpAnswer answer = c.send();
    const std::string log = service.take_log();
    EXPECT_EQ(answer.status, c.status) << c.name << "\n" << answer.body;
    EXPECT_EQ(lines_in(log), c.lines) << c.name << "\n" << log;
    EXPECT_EQ(first_control(log), "") << c.name << "\n" << log;
    // The forged line is quoted inside another, never a line of its own.
    EXPECT_EQ(log.find("\n[OAuth] Disconnected"), std::string::npos) << c.name;
    EXPECT_LE(longest_line(log), 2400u) << c.name << "\n" << log;
    roblox.reset_overrides();
  }
}

// What the program's own sink writes, into a stream of the test's.
struct CapturedOutput {
  std::mutex mutex;
  std::ostringstream out;
  std::string text() {
    std::lock_guard lock(mutex);
    return out.str();
  }
};

// The program's own sink escapes once more, so even a line built without log_text
// reaches standard output as one line.
TEST_F(LogInjection, StandardOutputGetsOneEscapedLine) {
  auto captured = std::make_shared<CapturedOutput>();
  service.send_log_to([captured](std::string_view line) {
    std::lock_guard lock(captured->mutex);
    write_log_line(captured->out, line);
  });
  const HttpAnswer answer = import({{"modelUrl", "ftp://x/"}, {"displayName", HOSTILE}});
  service.frame().log("[Test] raw " + HOSTILE);
  const std::string out = captured->text();
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(first_control(out), "") << out;
  EXPECT_EQ(lines_in(out), 4u) << out;  // "Starting", "Download network error", "Failed", the raw test line
  EXPECT_NE(out.find("[Upload] Starting: \\r\\n\\e[2J\\0\\u202e [OAuth] Disconnected\\n\\e]0;title\\x07\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace bridge
