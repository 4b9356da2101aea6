// The end of a Windows session reaches the bridge as WM_QUERYENDSESSION to a hidden
// top-level window of its own: the history is saved then, while the system waits.
// (The POSIX signals are tested on the real program, which they end.)
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <windows.h>

#include "server/platform/end_requests.hpp"

namespace bridge {
namespace {

TEST(SessionEnd, QueryEndSessionSavesAndSaysYes) {
  // The watch outlives the test: it keeps its own count.
  const auto saves = std::make_shared<std::atomic<int>>(0);
  watch_for_end([saves] { ++*saves; });
  HWND window = nullptr;
  for (int i = 0; i < 500 && !window; ++i) {
    window = FindWindowW(L"OndrixRobloxBridgeSession", nullptr);
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(window, nullptr) << "no session window";
  EXPECT_FALSE(IsWindowVisible(window));
  // Sent as the system sends it: the save has run when the answer comes back.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(saves->load(), 1);
  // The end called off: nothing ends, nothing more is saved.
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(saves->load(), 1);
}

}  // namespace
}  // namespace bridge
#endif
