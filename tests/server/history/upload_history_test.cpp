#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "server/history/history_file.hpp"
#include "server/history/upload_history.hpp"
#include "tests/support/history_records.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string read(const fs::path& p) { return read_whole_file(p).value_or("<missing>"); }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The golden files have LF line endings; Windows writes CRLF.
std::string golden(const std::string& name) {
  std::string text = read(fs::path(BRIDGE_SOURCE_DIR) / "tests/server/history/golden" / name);
#if defined(_WIN32)
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text = std::move(crlf);
#endif
  return text;
}

ordered_json record(const std::string& id, const std::string& status = "processing") {
  return {{"id", id},         {"displayName", "Chair"},   {"createdAt", "2026-12-14T09:30:05"},
          {"status", status}, {"assetId", nullptr},       {"assetUrl", nullptr},
          {"error", nullptr}, {"robloxUsername", "ann_1"}};
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string record_holding(const std::string& value) {
  return R"({"version": 1, "records": [{"id": "a", "extra": )" + value + "}]}";
}

#if !defined(_WIN32)
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
#endif

std::string file_of(const std::vector<ordered_json>& records) { return history_file_text(ordered_json(records)); }

// Once the other process has let go, its lock may take a moment to be released.
[[maybe_unused]] bool flush_until_saved(UploadHistory& history) {  // POSIX tests only
  for (int attempt = 0; attempt < 50; ++attempt)
    if (history.flush()) return true;
  return false;
}

std::vector<std::string> ids_in(const fs::path& p) {
  const auto records = parse_history_records(read(p));
  std::vector<std::string> ids;
  if (records)
    for (const auto& r : *records) ids.push_back(r.value("id", "?"));
  return ids;
}

class History : public ::testing::Test {
 protected:
  ~History() override { fs::remove_all(path.parent_path().parent_path()); }
  // Two levels below the temporary folder, so the first save must create both.
  fs::path path = testing::scratch_history_path().parent_path() / "roblox-bridge" / "upload-history.json";
};

TEST_F(History, FirstAddCreatesTheFoldersAndTheFile) {
  UploadHistory history(path);
  EXPECT_TRUE(testing::elements_of(history.get_all()).empty());
  EXPECT_FALSE(fs::exists(path));
  history.add(testing::record_of(record("op-1")));
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path), file_of({record("op-1")}));
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

// The program ends right after its last changes, often while the saver still writes an
// earlier list: those changes must reach the file too.
TEST_F(History, ChangesMadeDuringTheLastSaveAreInTheFileWhenItEnds) {
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> expected;
    {
      UploadHistory history(path);
      for (int i = 0; i < 4; ++i) {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
        history.add(testing::record_of(record(id)));
        expected.insert(expected.begin(), id);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 4)));
      }
    }
    ASSERT_EQ(ids_in(path), expected) << "round " << round;
    fs::remove(path);
  }
}

TEST_F(History, FileLayoutIsExact) {
  UploadHistory history(path);
  history.add(testing::record_of({{"id", "op-1"},
                                  {"tags", ordered_json::array()},
                                  {"extra", ordered_json::object()},
                                  {"nested", {{"list", {1, 2.5, true}}}}}));
  ordered_json failed = record("op-2", "failed");
  failed["displayName"] = "Стул ☕ 🪑";
  failed["error"] = std::string("line1\nline2\ttab\x01\x1f \"q\" \\ /");
  history.add(testing::record_of(failed));
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path), golden("two_records.json"));
  history.clear();
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path), golden("cleared.json"));
}

TEST_F(History, BadFilesGiveAnEmptyHistoryAndStayUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
  } cases[] = {
      {"valid", R"({"version": 1, "records": [{"id": "a"}, {"id": "b"}]})", 2},
      {"other version", R"({"version": 7, "records": [{"id": "a"}]})", 1},
      {"no version", R"({"records": [{"id": "a"}]})", 1},
      {"odd elements", R"({"records": [{"id": 5, "status": null}, 3, "x", null, []]})", 5},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1, \"records\": [{\"id\": \"a\"}]}", 0},
      {"invalid UTF-8", "{\"version\": 1, \"records\": [{\"id\": \"\xff\xfe\"}]}", 0},
      {"cut off", R"({"version": 1, "records": [{"id": "a"}, {"id": )", 0},
      {"top-level array", R"([{"id": "a"}])", 0},
      {"records is an object", R"({"version": 1, "records": {"id": "a"}})", 0},
      {"records missing", R"({"version": 1})", 0},
      {"a string", R"("records")", 0},
      {"empty", "", 0},
      {"nested deeply but within bounds", record_holding(nested(60)), 1},
      {"nested too deeply", record_holding(nested(100'000)), 0},
  };
  for (const auto& c : cases) {
    write(path, c.bytes);
    UploadHistory history(path);
    EXPECT_EQ(testing::elements_of(history.get_all()).size(), c.records) << c.name;
    EXPECT_EQ(read(path), c.bytes) << c.name;
  }
}

TEST_F(History, FolderAtThePathGivesAnEmptyHistory) {
  fs::create_directories(path);
  UploadHistory history(path);
  EXPECT_TRUE(testing::elements_of(history.get_all()).empty());
}

TEST_F(History, OddElementsNeverBreakAnOperation) {
  write(path, R"({"records": [3, null, {"id": 7}, {"status": "completed"}, {"id": "a", "status": 1}]})");
  UploadHistory history(path);
  history.update("a", testing::update_of({{"status", "completed"}}));
  history.update("7", testing::update_of({{"status", "failed"}}));
  history.remove("nothing");
  history.add(testing::record_of(record("new")));
  const auto all = testing::elements_of(history.get_all());
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5]["status"], "completed");
  EXPECT_EQ(all[3], ordered_json({{"id", 7}}));
}

TEST_F(History, UpdateRule) {
  struct Case {
    const char* name;
    std::string status;
    ordered_json updates;
    bool written;
    ordered_json expected;  // the record afterwards
  } cases[] = {
      {"processing to completed",
       "processing",
       {{"status", "completed"}, {"assetId", "9"}, {"assetUrl", "u"}},
       true,
       nullptr},
      {"completed again, other asset", "completed", {{"status", "completed"}, {"assetId", "other"}}, false, nullptr},
      {"failed again", "failed", {{"status", "failed"}, {"error", "new"}}, false, nullptr},
      {"completed to failed", "completed", {{"status", "failed"}, {"error", "late"}}, true, nullptr},
      {"failed to processing", "failed", {{"status", "processing"}}, true, nullptr},
      {"no status", "completed", {{"error", "note"}}, true, nullptr},
  };
  for (auto& c : cases) {
    fs::remove(path);
    UploadHistory history(path);
    history.add(testing::record_of(record("op", c.status)));
    ASSERT_TRUE(history.flush());
    const std::string before = read(path);
    history.update("op", testing::update_of(c.updates));
    ASSERT_TRUE(history.flush());
    ordered_json expected = record("op", c.status);
    if (c.written)
      for (const auto& [k, v] : c.updates.items()) expected[k] = v;
    EXPECT_EQ(testing::elements_of(history.get_all())[0], expected) << c.name;
    EXPECT_EQ(read(path) != before, c.written) << c.name;
    EXPECT_EQ(read(path), file_of({expected})) << c.name;
  }
}

TEST_F(History, UpdateAppendsNewFieldsAndTouchesOnlyTheNewestMatch) {
  write(path, R"({"records": [{"status": "processing", "id": "op"}, {"id": "op", "status": "processing"}]})");
  UploadHistory history(path);
  history.update("op", testing::update_of({{"status", "completed"}, {"assetId", "5"}}));
  const auto all = testing::elements_of(history.get_all());
  EXPECT_EQ(all[0].dump(), R"({"status":"completed","id":"op","assetId":"5"})");
  EXPECT_EQ(all[1].dump(), R"({"id":"op","status":"processing"})");

  ASSERT_TRUE(history.flush());
  const std::string before = read(path);
  history.update("unknown", testing::update_of({{"status", "failed"}}));
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path), before);

  history.remove("op");  // removes both
  EXPECT_TRUE(testing::elements_of(history.get_all()).empty());
  history.remove("still nothing");
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path), golden("cleared.json"));
}

TEST_F(History, KeepsTheNewest200AtSave) {
  UploadHistory history(path);
  for (int i = 1; i <= 201; ++i) history.add(testing::record_of(record("op-" + std::to_string(i))));
  ASSERT_TRUE(history.flush());
  const auto all = testing::elements_of(history.get_all());
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front()["id"], "op-201");
  EXPECT_EQ(all.back()["id"], "op-2");
  EXPECT_EQ(*parse_history_records(read(path)), ordered_json(all));
}

TEST_F(History, LongFileIsCutOnlyAtTheFirstChange) {
  std::vector<ordered_json> many;
  for (int i = 250; i >= 1; --i) many.push_back(record("op-" + std::to_string(i)));
  write(path, file_of(many));
  UploadHistory history(path);
  EXPECT_EQ(testing::elements_of(history.get_all()).size(), 250u);
  history.update("op-250", testing::update_of({{"status", "failed"}}));
  ASSERT_TRUE(history.flush());
  const auto all = testing::elements_of(history.get_all());
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.back()["id"], "op-51");
}

TEST_F(History, FailedSaveIsReportedAndKeepsTheOldFile) {
  std::vector<std::string> failures;
  UploadHistory history(path);
  history.on_save_failed([&](const std::string& why) { failures.push_back(why); });
  history.add(testing::record_of(record("op-1")));
  ASSERT_TRUE(history.flush());
  const std::string before = read(path);
  fs::create_directories(path.string() + ".tmp");  // the temporary file cannot be written
  history.add(testing::record_of(record("op-2")));
  EXPECT_FALSE(history.flush());
  EXPECT_FALSE(history.flush());  // tried again, told once
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find(".tmp"), std::string::npos) << failures[0];
  EXPECT_EQ(read(path), before);
  EXPECT_EQ(testing::elements_of(history.get_all()).size(), 2u);  // the change stays in memory
  fs::remove(path.string() + ".tmp");
  history.update("op-2", testing::update_of({{"status", "completed"}}));
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(parse_history_records(read(path))->size(), 2u);  // the next save writes all of it
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(History, FolderThatCannotBeCreatedIsReported) {
  write(path.parent_path(), "a file where the folder should be");
  std::vector<std::string> lines;
  {
    UploadHistory history(path, [&](std::string_view line) { lines.emplace_back(line); });
    history.add(testing::record_of(record("op")));
    EXPECT_FALSE(history.flush());
    EXPECT_EQ(testing::elements_of(history.get_all()).size(), 1u);
  }
  ASSERT_EQ(lines.size(), 1u);  // the last attempt at the end fails as well, untold
  EXPECT_EQ(lines[0].rfind("[History] The upload history could not be saved: ", 0), 0u) << lines[0];
}

TEST_F(History, TwoThreadsShareItSafely) {
  UploadHistory history(path);
  std::atomic<bool> done{false};
  std::thread service([&] {
    for (int i = 0; i < 300; ++i) {
      history.add(testing::record_of(record("op-" + std::to_string(i))));
      history.update("op-" + std::to_string(i), testing::update_of({{"status", "completed"}}));
    }
    done = true;
  });
  // The window side reads whole records and deletes while the service side writes.
  for (int i = 0; !done; ++i) {
    for (const auto& r : testing::elements_of(history.get_all())) ASSERT_EQ(r.size(), 8u);
    if (i % 10 == 0) history.remove("op-" + std::to_string(i / 10));
  }
  service.join();
  ASSERT_TRUE(history.flush());
  const auto all = testing::elements_of(history.get_all());
  EXPECT_LE(all.size(), 200u);
  EXPECT_EQ(*parse_history_records(read(path)), ordered_json(all));
}

#if !defined(_WIN32)  // fork(); on Windows the replace is one MoveFileExW, tested by the file tests
TEST_F(History, KilledWriterAlwaysLeavesAWholeFile) {
  UploadHistory seed(path);
  seed.add(testing::record_of(record("seed")));
  ASSERT_TRUE(seed.flush());
  std::mt19937 random(7);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UploadHistory history(path);
      for (int i = 0;; ++i) {
        history.add(testing::record_of(record("op-" + std::to_string(round) + "-" + std::to_string(i))));
        history.update("op-" + std::to_string(round) + "-" + std::to_string(i),
                       testing::update_of({{"status", "completed"}}));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto records = parse_history_records(read(path));
    ASSERT_TRUE(records) << "round " << round;
    ASSERT_GE(records->size(), 1u);
    for (const auto& r : *records) ASSERT_EQ(r.size(), 8u) << r.dump();
  }
}
#endif

TEST_F(History, DamagedFileIsKeptBesideAtTheFirstSaveOnly) {
  const fs::path kept = path.string() + ".unreadable";
  struct Case {
    const char* name;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"nested too deeply", record_holding(nested(100'000)), true},
      {"cut off", R"({"version": 1, "records": [{"id": )", true},
      {"readable", record_holding("1"), false},
  };
  for (const auto& c : cases) {
    fs::remove(kept);
    write(path, c.bytes);
    std::vector<std::string> lines;
    UploadHistory history(path, [&](std::string_view line) { lines.emplace_back(line); });
    history.add(testing::record_of(record("op-1")));
    history.add(testing::record_of(record("op-2")));
    ASSERT_TRUE(history.flush());
    EXPECT_EQ(fs::exists(kept), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(read(kept), c.bytes) << c.name;
#if !defined(_WIN32)  // no POSIX modes there
      EXPECT_EQ(mode_of(kept), 0600u) << c.name;
#endif
      EXPECT_EQ(lines,
                std::vector<std::string>{
                    "[History] upload-history.json could not be read; kept it as upload-history.json.unreadable"})
          << c.name;
    } else {
      EXPECT_TRUE(lines.empty()) << c.name;
    }
    EXPECT_EQ(parse_history_records(read(path))->size(), c.kept ? 2u : 3u) << c.name;
  }
}

#if !defined(_WIN32)  // POSIX modes and links; the profile's ACLs keep the files private on Windows
TEST_F(History, FilesArePrivateAndNeverWrittenThroughALink) {
  const fs::path temporary = path.string() + ".tmp";
  const fs::path victim = path.parent_path().parent_path() / "victim.txt";
  struct Case {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"first save", [] {}},
      {"open folder and file from elsewhere",
       [&] {
         write(path, file_of({record("old")}));
         fs::permissions(path.parent_path(), fs::perms(0755));
         fs::permissions(path, fs::perms(0644));
       }},
      {"stale temporary file", [&] { write(temporary, "half a history"); }},
      {"a link planted as the temporary file",
       [&] {
         write(victim, "precious");
         fs::create_directories(path.parent_path());
         fs::create_symlink(victim, temporary);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(path.parent_path());
    c.before();
    UploadHistory history(path);
    history.add(testing::record_of(record("op")));
    ASSERT_TRUE(history.flush());
    EXPECT_EQ(mode_of(path.parent_path()), 0700u) << c.name;
    EXPECT_EQ(mode_of(path), 0600u) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << c.name;
    EXPECT_EQ(parse_history_records(read(path))->at(0)["id"], "op") << c.name;
  }
  EXPECT_EQ(read(victim), "precious");
}
#endif

TEST_F(History, EveryDamagedFileIsMovedAsideAndNoneOverwritten) {
  const std::string first = R"({"version": 1, "records": [{"id": )";
  const std::string second = record_holding(nested(100'000));
  std::vector<std::string> lines;
  const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
  write(path, first);
  UploadHistory(path, log).add(testing::record_of(record("op-1")));
  write(path, second);
  UploadHistory history(path, log);
  history.add(testing::record_of(record("op-2")));
  ASSERT_TRUE(history.flush());
  EXPECT_EQ(read(path.string() + ".unreadable"), first);
  EXPECT_EQ(read(path.string() + ".unreadable.1"), second);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[History] upload-history.json could not be read; kept it as upload-history.json.unreadable",
                "[History] upload-history.json could not be read; kept it as upload-history.json.unreadable.1"}));
  EXPECT_EQ(parse_history_records(read(path))->size(), 1u);
}

// A file its user cannot read is moved aside, not copied (a copy cannot be made of it).
// Runs as an unprivileged user in a child process, since root reads any file (POSIX
// modes and users: Linux only).
#if !defined(_WIN32)
TEST_F(History, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  const fs::path folder = path.parent_path();
  fs::create_directories(folder);
  write(path, file_of({record("old-1"), record("old-2")}));
  ::chmod(path.c_str(), 0);
  const uid_t nobody = 65534;
  const bool switch_user = ::geteuid() == 0;
  if (switch_user) {
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(10);
    if (read_whole_file(path)) _exit(11);  // readable after all: nothing to show
    std::vector<std::string> lines;
    UploadHistory history(path, [&](std::string_view line) { lines.emplace_back(line); });
    if (!testing::elements_of(history.get_all()).empty()) _exit(12);
    history.add(testing::record_of(record("new")));
    if (!history.flush()) _exit(13);
    if (lines.size() != 1) _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const fs::path kept = path.string() + ".unreadable";
  EXPECT_EQ(parse_history_records(read(kept))->size(), 2u);  // the old history, whole
  EXPECT_EQ(parse_history_records(read(path))->at(0)["id"], "new");
}
#endif

// Two copies of the program with the same home folder: each save takes in what the
// other saved, so neither ever writes back an older history.
TEST_F(History, TwoCopiesNeverLoseEachOthersRecords) {
  UploadHistory seed(path);
  for (const char* id : {"a", "b", "c"}) seed.add(testing::record_of(record(id)));
  ASSERT_TRUE(seed.flush());
  UploadHistory first(path);
  UploadHistory second(path);  // loads once, then only its window acts
  for (const char* id : {"d", "e", "f"}) first.add(testing::record_of(record(id)));
  ASSERT_TRUE(first.flush());
  second.remove("a");
  ASSERT_TRUE(second.flush());
  const std::vector<std::string> ids = ids_in(path);
  EXPECT_EQ(ids, (std::vector<std::string>{"f", "e", "d", "c", "b"}));
  EXPECT_EQ(testing::elements_of(second.get_all()).size(), 5u);
  first.update("a", testing::update_of({{"status", "completed"}}));  // gone in the file: nothing to update
  first.update("f", testing::update_of({{"status", "completed"}}));
  ASSERT_TRUE(first.flush());
  EXPECT_EQ(parse_history_records(read(path))->size(), 5u);
  EXPECT_EQ(parse_history_records(read(path))->at(0)["status"], "completed");
}

TEST_F(History, ChangeWhoseSaveFailedIsAppliedAgainOverTheOtherCopysFile) {
  UploadHistory first(path);
  UploadHistory second(path);
  first.on_save_failed([](const std::string&) {});
  first.add(testing::record_of(record("saved")));
  ASSERT_TRUE(first.flush());
  fs::create_directories(path.string() + ".tmp");
  first.add(testing::record_of(record("unsaved")));
  EXPECT_FALSE(first.flush());
  fs::remove(path.string() + ".tmp");
  second.add(testing::record_of(record("other")));
  ASSERT_TRUE(second.flush());
  first.add(testing::record_of(record("later")));
  ASSERT_TRUE(first.flush());
  const std::vector<std::string> ids = ids_in(path);
  EXPECT_EQ(ids, (std::vector<std::string>{"later", "unsaved", "other", "saved"}));
}

// A window shows what the other copy saved: a look at the file's size and time, and a
// read of it only when it changed, never a wait for the other copy's lock.
TEST_F(History, SecondCopyFollowsTheFileWhileItHasNothingUnsaved) {
  UploadHistory first(path);
  UploadHistory second(path);
  first.add(testing::record_of(record("a")));
  ASSERT_TRUE(first.flush());
  const std::uint64_t before = second.revision();
  second.notice_outside_changes();
  ASSERT_TRUE(second.flush());  // waits for the read the look asked for
  EXPECT_EQ(testing::elements_of(second.get_all()), testing::elements_of(first.get_all()));
  EXPECT_GT(second.revision(), before);

  // Nothing new: the look reads nothing and the revision stays.
  const std::uint64_t settled = second.revision();
  second.notice_outside_changes();
  ASSERT_TRUE(second.flush());
  EXPECT_EQ(second.revision(), settled);

  first.update("a", testing::update_of({{"status", "completed"}}));
  first.add(testing::record_of(record("b")));
  ASSERT_TRUE(first.flush());
  second.notice_outside_changes();
  ASSERT_TRUE(second.flush());
  ASSERT_EQ(testing::elements_of(second.get_all()).size(), 2u);
  EXPECT_EQ(testing::elements_of(second.get_all())[1]["status"], "completed");

  // A damaged file is left for the next save to set aside; the list stays as it was.
  write(path, "{\"records\": [");
  second.notice_outside_changes();
  ASSERT_TRUE(second.flush());
  EXPECT_EQ(testing::elements_of(second.get_all()).size(), 2u);
  EXPECT_FALSE(fs::exists(path.string() + ".unreadable"));
}

#if !defined(_WIN32)  // fork() and flock(1)'s lock; LockFileEx behaves alike, by Microsoft's documentation
// Another process holds the lock file: changes take effect and answer at once, the save
// waits a bounded time, says the history was not saved, and is made once the lock is
// let go, with every change in order.
TEST_F(History, LockHeldByAnotherProcessNeverHoldsAChangeUp) {
  fs::create_directories(path.parent_path());
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 'L';
    if (::write(from_child[1], &c, 1) != 1) _exit(2);
    (void)::read(to_child[0], &c, 1);  // holds the lock until told
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(from_child[0], &c, 1), 1);

  std::vector<std::string> failures;
  UploadHistory history(path, log_to_stdout, {std::chrono::milliseconds(200), std::chrono::hours(1)});
  history.on_save_failed([&](const std::string& why) { failures.push_back(why); });
  for (int i = 1; i <= 5; ++i) history.add(testing::record_of(record("op-" + std::to_string(i))));
  history.update("op-3", testing::update_of({{"status", "completed"}}));
  history.remove("op-1");
  EXPECT_EQ(testing::elements_of(history.get_all()).size(), 4u);  // in memory at once
  EXPECT_FALSE(history.flush());
  // Told once per attempt that held new changes: the first add may have had one alone.
  ASSERT_FALSE(failures.empty());
  EXPECT_LE(failures.size(), 2u);
  for (const auto& why : failures) EXPECT_NE(why.find("upload-history.json.lock"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(path));

  ASSERT_EQ(::write(to_child[1], "go", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(flush_until_saved(history));
  EXPECT_EQ(ids_in(path), (std::vector<std::string>{"op-5", "op-4", "op-3", "op-2"}));
  EXPECT_EQ(parse_history_records(read(path))->at(2)["status"], "completed");
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}
#endif

}  // namespace
}  // namespace bridge
