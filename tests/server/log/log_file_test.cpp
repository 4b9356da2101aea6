#include "server/log/log_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "server/history/history_file.hpp"
#include "server/platform/user_folders.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;

constexpr double NOON = 1797247805.042;  // 2026-12-14T11:30:05.042 UTC
#if defined(_WIN32)
const std::string EOL = "\r\n";
#else
const std::string EOL = "\n";
#endif

// One entry as the file holds it.
std::string entry(const std::string& text) { return "2026-12-14T11:30:05.042 " + text + EOL; }

std::string read(const fs::path& p) { return read_whole_file(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

#if !defined(_WIN32)
unsigned mode_of(const fs::path& p) {
  struct stat s {};
  return ::stat(p.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}
#endif

void set_tz(const char* value) {
#if defined(_WIN32)
  _putenv_s("TZ", value ? value : "");
  _tzset();
#else
  if (value) {
    setenv("TZ", value, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

// Local time is UTC while it lives.
class UtcScope {
 public:
  UtcScope() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    set_tz("UTC");
  }
  ~UtcScope() { set_tz(old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::string> old_;
};

class LogFileTest : public ::testing::Test {
 protected:
  LogFileTest() : root(fs::temp_directory_path() / ("bridge-log-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
  }
  ~LogFileTest() override { fs::remove_all(root); }

  std::unique_ptr<LogFile> log_at(const fs::path& path, LogRotation rotation = {}) {
    return std::make_unique<LogFile>(
        path, [this](std::string_view line) { reports.emplace_back(line); }, [] { return NOON; }, rotation);
  }

  fs::path root;
  fs::path path = root / "state" / "ondrix-roblox-bridge" / "bridge.log";
  std::vector<std::string> reports;
  UtcScope utc;
};

TEST(LogTimeStamp, LocalTimeToTheMillisecond) {
  UtcScope utc;
  struct Case {
    double epoch;
    const char* stamp;
  } cases[] = {
      {NOON, "2026-12-14T11:30:05.042"},             // 0.042 is 0.04199... as a double
      {1797247805.0, "2026-12-14T11:30:05.000"},     // whole second
      {1797247805.9996, "2026-12-14T11:30:06.000"},  // rounds up into the next second
      {0.0, "1970-01-01T00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_time_stamp(c.epoch), c.stamp) << c.epoch;
}

TEST_F(LogFileTest, CreatesPrivateFoldersAndFileAndAppendsStampedLines) {
  write(path, "2026-12-13T08:00:00.000 [OAuth] Disconnected" + EOL);
  fs::permissions(path, fs::perms(0644));
  fs::permissions(path.parent_path(), fs::perms(0755));
  auto log = log_at(path);
  log->write("[Upload] Starting: Chair");
  log->write("[Poll] Upload completed!");
  EXPECT_EQ(read(path), "2026-12-13T08:00:00.000 [OAuth] Disconnected" + EOL + entry("[Upload] Starting: Chair") +
                            entry("[Poll] Upload completed!"));
  EXPECT_TRUE(reports.empty());
#if !defined(_WIN32)
  // An older run's looser modes are tightened.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);

  // Missing folders are created private; existing parents keep their modes.
  fs::permissions(root, fs::perms(0755));
  const fs::path fresh = root / "new" / "state" / "ondrix-roblox-bridge" / "bridge.log";
  log_at(fresh)->write("x");
  EXPECT_EQ(mode_of(root), 0755u);
  EXPECT_EQ(mode_of(fresh), 0600u);
  for (const auto& folder : {fresh.parent_path(), fresh.parent_path().parent_path(), root / "new"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
#endif
}

// Line breaks inside an entry are written as escapes, so every entry is one line that
// ends as the file's lines do (CR LF on Windows).
TEST_F(LogFileTest, AnEntryWithLineBreaksStaysOneLine) {
  auto log = log_at(path);
  log->write("[Window] first\nsecond\r\nthird");
  EXPECT_EQ(read(path), entry("[Window] first\\nsecond\\r\\nthird"));
}

TEST_F(LogFileTest, RotatesBeforeALineWouldPassTheLimitKeepingThree) {
  const std::string ten = "0123456789";
  const std::uintmax_t size = entry(ten).size();
  struct Case {
    const char* name;
    std::uintmax_t max_bytes;
    std::vector<std::string> lines;
    std::vector<std::string> files;  // bridge.log, .1, .2, .3; "<missing>" when absent
  } cases[] = {
      {"exactly full stays", 2 * size, {ten, ten}, {entry(ten) + entry(ten), "<missing>", "<missing>", "<missing>"}},
      {"one byte more rotates", 2 * size - 1, {ten, ten}, {entry(ten), entry(ten), "<missing>", "<missing>"}},
      {"a line longer than the limit is written whole",
       10,
       {ten, "a"},
       {entry("a"), entry(ten), "<missing>", "<missing>"}},
      {"only the newest three are kept",
       entry("1").size(),
       {"1", "2", "3", "4", "5", "6"},
       {entry("6"), entry("5"), entry("4"), entry("3")}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    auto log = log_at(path, {c.max_bytes, 3});
    for (const auto& line : c.lines) log->write(line);
    for (int n = 0; n < 4; ++n) {
      fs::path file = path;
      if (n > 0) file += "." + std::to_string(n);
      EXPECT_EQ(read(file), c.files[n]) << c.name << ", file " << n;
    }
    EXPECT_FALSE(fs::exists(path.string() + ".4")) << c.name;
    EXPECT_TRUE(reports.empty()) << c.name;
  }
}

TEST_F(LogFileTest, AFileFullFromAnEarlierRunRotatesAtTheFirstLine) {
  write(path, std::string(100, 'o'));
  write(path.string() + ".1", "one");
  write(path.string() + ".3", "three");
  auto log = log_at(path, {100, 3});
  log->write("new");
  EXPECT_EQ(read(path), entry("new"));
  EXPECT_EQ(read(path.string() + ".1"), std::string(100, 'o'));
  EXPECT_EQ(read(path.string() + ".2"), "one");
  EXPECT_EQ(read(path.string() + ".3"), "<missing>");  // nothing was in .2 to move up
}

TEST_F(LogFileTest, AFailureIsReportedOnceAndTheFileStaysSilent) {
#if !defined(_WIN32)
  int pipe_reader = -1;
  auto pipe_in_place = [&](bool with_reader) {
    return [&, with_reader] {
      fs::create_directories(path.parent_path());
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      if (with_reader) pipe_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    };
  };
#endif
  struct Case {
    const char* name;
    bool opens_late;                // arranged before the first line instead of after it
    std::function<void()> arrange;  // runs after the first line was written
    std::string reason;
  } cases[] = {
    // The folder's place is taken by a file: nothing can be created (even by root).
    {"cannot open", true,
     [&] {
       fs::remove_all(root);
       write(root / "state", "a file");
     },
     "Not a directory"},
    // A rotation that cannot drop the oldest file: a folder with content in its place.
    {"cannot rotate", false, [&] { fs::create_directories(path.string() + ".3/x"); }, "Directory not empty"},
#if !defined(_WIN32)
    // A pipe in the file's place must not hold up the program, read or not.
    {"pipe nobody reads", true, pipe_in_place(false), "No such device or address"},
    {"pipe with a reader", true, pipe_in_place(true), "Not a regular file"},
    // A second name for the file, or a folder that is a link, would let the log reach
    // (and chmod) a file or folder somebody else placed.
    {"file with a second link", true,
     [&] {
       write(root / "other", "someone else's");
       fs::create_directories(path.parent_path());
       fs::create_hard_link(root / "other", path);
     },
     "The file has more than one link"},
    {"folder is a link", true,
     [&] {
       fs::create_directories(root / "shared");
       fs::create_directories(path.parent_path().parent_path());
       fs::create_directory_symlink(root / "shared", path.parent_path());
     },
     "The log folder is a symbolic link"},
#endif
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    reports.clear();
    const bool opens_late = c.opens_late;
    auto log = log_at(path, {40, 3});
    if (!opens_late) log->write("first");
    c.arrange();
    if (opens_late) log->write("first");
    log->write("second line that rotates");
    log->write("third");
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].rfind("[Log] Cannot write " + utf8_of(path) + " (", 0), 0u) << reports[0];
#if !defined(_WIN32)  // the system's own words for the reason
    EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];
#endif
    EXPECT_NE(reports[0].find("stays silent until the bridge restarts"), std::string::npos) << reports[0];
    // Nothing more arrives, not even once the cause is gone.
    fs::remove_all(root);
    log->write("fourth");
    EXPECT_FALSE(fs::exists(path)) << c.name;
    EXPECT_EQ(reports.size(), 1u) << c.name;
  }
#if !defined(_WIN32)
  if (pipe_reader >= 0) ::close(pipe_reader);
#endif
}

#if !defined(_WIN32)
TEST_F(LogFileTest, ALinkedFileOrFolderKeepsItsContentAndMode) {
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  write(shared / "notes", "someone else's");
  fs::permissions(shared / "notes", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::create_directories(path.parent_path().parent_path());
  fs::create_directory_symlink(shared, path.parent_path());
  log_at(path, {1 << 20, 3})->write("line");
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all);
  EXPECT_FALSE(fs::exists(shared / path.filename()));

  fs::remove(path.parent_path());
  fs::create_directories(path.parent_path());
  fs::create_hard_link(shared / "notes", path);
  log_at(path, {1 << 20, 3})->write("line");
  EXPECT_EQ(read(shared / "notes"), "someone else's");
  EXPECT_EQ(fs::status(shared / "notes").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}
#endif

TEST_F(LogFileTest, WithoutAPathNothingIsWrittenOrReported) {
  LogFile log(
      std::nullopt, [this](std::string_view line) { reports.emplace_back(line); }, [] { return NOON; });
  log.write("[OAuth] Disconnected");
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWholeAcrossRotations) {
  auto log = log_at(path, {4096, 3});
  const std::string text(60, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) log->write(std::to_string(t) + text);
    });
  for (auto& thread : threads) thread.join();
  int lines = 0;
  for (const std::string suffix : {"", ".1"}) {
    std::istringstream in(read(path.string() + suffix));
    for (std::string line; std::getline(in, line); ++lines) {
      if (line.ends_with('\r')) line.pop_back();
      EXPECT_EQ(line.substr(25), text) << line;
    }
  }
  EXPECT_EQ(lines, 80);  // 47 entries of 86 bytes (87 with CR LF) fill bridge.log.1, the rest in bridge.log
  EXPECT_FALSE(fs::exists(path.string() + ".2"));
}

}  // namespace
}  // namespace bridge
