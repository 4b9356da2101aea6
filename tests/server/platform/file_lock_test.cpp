// The lock between copies: a wait ends when the holder lets go, or at its bound; a wait
// given up on never keeps the lock from anyone afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "server/platform/file_lock.hpp"
#include "tests/support/test_service.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;

bool held_elsewhere(const std::filesystem::path& path, std::chrono::milliseconds wait, FileLockWaits& waits) {
  try {
    const FileLock lock(path, wait, waits);
    return false;
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("Another program holds"), std::string::npos) << e.what();
    return true;
  }
}

TEST(FileLock, AWaitEndsWhenTheHolderLetsGoAndAGivenUpWaitKeepsNothing) {
  const auto path = testing::scratch_history_path().parent_path() / "history.lock";
  std::filesystem::create_directories(path.parent_path());
  FileLockWaits first_copy, second_copy, third_copy;
  auto holder = std::make_unique<FileLock>(path, 0ms, first_copy);

  // Given up at the bound, twice: the second takes over the first one's wait.
  EXPECT_TRUE(held_elsewhere(path, 50ms, second_copy));
  EXPECT_TRUE(held_elsewhere(path, 50ms, second_copy));

  // A long wait ends when the holder lets go.
  std::atomic<bool> waiting{false};
  std::atomic<bool> got_it{false};
  std::thread waiter([&] {
    waiting = true;
    try {
      const FileLock lock(path, 20s, third_copy);
      got_it = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // the waiter is blocked by now (or soon)
  EXPECT_FALSE(got_it.load());
  holder.reset();
  waiter.join();
  EXPECT_TRUE(got_it.load());

  // The wait the second copy gave up on may have been granted meanwhile: it let go.
  EXPECT_FALSE(held_elsewhere(path, 5s, first_copy));
  {
    const FileLock lock(path, 5s, second_copy);
    EXPECT_TRUE(held_elsewhere(path, 50ms, first_copy));  // and it does hold it now
  }
  EXPECT_FALSE(held_elsewhere(path, 5s, third_copy));
  std::filesystem::remove_all(path.parent_path());
}

}  // namespace
}  // namespace bridge
