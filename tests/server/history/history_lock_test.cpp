// Another process holding the history's lock file (a stopped second copy, say) must
// never hold up the service: it answers as usual, says the history was not saved, and
// saves every acknowledged change once the lock is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/server/upload/upload_fixture.hpp"

namespace bridge {
namespace {
using namespace bridge::testing;
using nlohmann::json;
namespace fs = std::filesystem;

struct CountingWindow : WindowPort {
  void post(std::function<void()>) override {}
  void post_upload_event() override {}
  void post_bring_to_front() override {}
  void post_history_not_saved() override { ++not_saved; }
  std::atomic<int> not_saved{0};
};

#if !defined(_WIN32)
// A child process that takes the lock file with flock(2) and keeps it until release().
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_file) {
    if (::pipe(to_child_) != 0 || ::pipe(from_child_) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
      char c = 'L';
      if (::write(from_child_[1], &c, 1) != 1) _exit(2);
      (void)::read(to_child_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    if (child_ < 0 || ::read(from_child_[0], &c, 1) != 1) throw std::runtime_error("the lock holder did not start");
  }
  void release() {
    if (child_ <= 0) return;
    (void)!::write(to_child_[1], "x", 1);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  ~LockHolder() {
    release();
    for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t child_ = -1;
};

class HistoryLock : public UploadFixture {
 protected:
  HistoryLock() {
    models.on("GET", "/ok.glb", [](const RecordedRequest&) { return file_answer("glTF"); });
    service.frame().window().attach(&window);
  }
  ~HistoryLock() override { service.frame().window().detach(); }

  CountingWindow window;
};

TEST_F(HistoryLock, ServiceAnswersWhileAnotherProcessHoldsTheLockAndSavesAfter) {
  // Each answer that changes a record waits this long for its save, then goes out.
  service.bridge().history().set_timing({.lock_wait = std::chrono::milliseconds(300)});
  fs::create_directories(history_path.parent_path());
  LockHolder holder(fs::path(history_path.string() + ".lock"));

  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
  std::vector<std::string> ids;
  for (const char* name : {"Chair", "Table"}) {
    const HttpAnswer answer = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", name}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    ids.push_back(json::parse(answer.body)["result"]["operationId"]);
  }
  const HttpAnswer polled = poll(ids[0]);
  EXPECT_EQ(json::parse(polled.body)["result"]["status"], "completed");
  EXPECT_EQ(http_request(service.port(), "GET", "/status").status, 200);
  ASSERT_EQ(history().size(), 2u);  // acknowledged: in memory, shown by the window

  // The save gives up after its bounded wait and says so, once.
  EXPECT_FALSE(service.bridge().history().flush());
  EXPECT_FALSE(fs::exists(history_path));
  const std::string log = service.take_log();
  EXPECT_NE(log.find("[History] The upload history could not be saved: Another program holds "), std::string::npos)
      << log;
  EXPECT_GE(window.not_saved.load(), 1);

  holder.release();
  bool saved = false;
  for (int attempt = 0; attempt < 20 && !saved; ++attempt) saved = service.bridge().history().flush();
  ASSERT_TRUE(saved);
  const auto records = parse_history_records(*read_whole_file(history_path));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0]["id"], ids[1]);
  EXPECT_EQ((*records)[1]["id"], ids[0]);
  EXPECT_EQ((*records)[1]["status"], "completed");
}

TEST_F(HistoryLock, AnImportAnswersOnceSavedWhileStatusAnswersMeanwhile) {
  fs::create_directories(history_path.parent_path());
  LockHolder holder(fs::path(history_path.string() + ".lock"));

  std::mutex mutex;
  std::vector<std::string> order;
  HttpAnswer imported;
  std::optional<nlohmann::ordered_json> file_at_answer;
  std::thread web_app([&] {
    imported = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
    const auto bytes = read_whole_file(history_path);
    std::lock_guard lock(mutex);
    if (bytes) file_at_answer = parse_history_records(*bytes);
    order.push_back("import");
  });
  // Registered in memory: the import now waits for its save, which waits for the lock.
  for (int i = 0; i < 400 && history().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(history().size(), 1u);
  const HttpAnswer status = http_request(service.port(), "GET", "/status");
  {
    std::lock_guard lock(mutex);
    order.push_back("status");
  }
  EXPECT_EQ(status.status, 200u);
  holder.release();
  web_app.join();

  EXPECT_EQ(order, (std::vector<std::string>{"status", "import"}));
  ASSERT_EQ(imported.status, 200u) << imported.body;
  ASSERT_TRUE(file_at_answer) << "no history file when the import was answered";
  ASSERT_EQ(file_at_answer->size(), 1u);
  EXPECT_EQ((*file_at_answer)[0]["id"], json::parse(imported.body)["result"]["operationId"].get<std::string>());
  EXPECT_EQ((*file_at_answer)[0]["status"], "processing");
  EXPECT_EQ(window.not_saved.load(), 0);
}

// An outcome one poll recorded is told by a second poll only once it is in the file,
// as the first poll's answer is: the second one must not answer from memory meanwhile.
TEST_F(HistoryLock, ASecondPollTellsARecordedOutcomeOnlyOnceSaved) {
  const HttpAnswer imported = import({{"modelUrl", model_url("/ok.glb")}, {"displayName", "Chair"}});
  ASSERT_EQ(imported.status, 200u) << imported.body;
  const std::string id = json::parse(imported.body)["result"]["operationId"];
  LockHolder holder(fs::path(history_path.string() + ".lock"));

  HttpAnswer first;
  std::thread first_poll([&] { first = poll(id); });
  // Recorded in memory: the first poll now waits for its save, which waits for the lock.
  for (int i = 0; i < 400 && history()[0]["status"] != "completed"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(history()[0]["status"], "completed");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  const HttpAnswer second = poll(id);
  const auto file_at_answer = parse_history_records(*read_whole_file(history_path));
  release.join();
  first_poll.join();

  EXPECT_EQ(json::parse(second.body)["result"]["status"], "completed") << second.body;
  ASSERT_TRUE(file_at_answer);
  EXPECT_EQ((*file_at_answer)[0]["status"], "completed") << "the second poll answered before the save";
  EXPECT_EQ(json::parse(first.body)["result"]["status"], "completed") << first.body;
}
#endif

}  // namespace
}  // namespace bridge
