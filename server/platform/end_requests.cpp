#include "server/platform/end_requests.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace bridge {

#if defined(_WIN32)

namespace {

constexpr const wchar_t* SESSION_WINDOW_CLASS = L"OndrixRobloxBridgeSession";

LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* save = reinterpret_cast<const std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      // The end may still be called off by another program: save, and say yes.
      if (save) (*save)();
      return TRUE;
    case WM_ENDSESSION:
      if (wparam && save) {
        (*save)();
        std::fflush(stdout);
        std::_Exit(0);
      }
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

// The system hands a console control event to a plain function on a thread of its own,
// with no context: the one save it runs is kept here, set once before the handler is.
std::function<void()>*& console_save() {
  static std::function<void()>* save = nullptr;
  return save;
}

BOOL WINAPI console_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (auto* save = console_save()) (*save)();
      std::fflush(stdout);
      std::_Exit(0);
    default: return FALSE;
  }
}

}  // namespace

void hold_end_signals() {}

void watch_for_end(std::function<void()> save) {
  // Lives as long as the process: the window and the handler may use it to the end.
  auto* kept = new std::function<void()>(std::move(save));
  console_save() = kept;
  SetConsoleCtrlHandler(console_control, TRUE);
  // A hidden top-level window on a thread of its own gets the session's end even while
  // the window thread is busy; a message-only window would not get it at all.
  std::thread([kept] {
    WNDCLASSW type{};
    type.lpfnWndProc = session_window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = SESSION_WINDOW_CLASS;
    RegisterClassW(&type);
    if (!CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, kept))
      return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }).detach();
}

#else

namespace {

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void hold_end_signals() {
  const sigset_t set = end_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_for_end(std::function<void()> save) {
  std::thread([save = std::move(save)] {
    const sigset_t set = end_signals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
    save();
    std::fflush(stdout);
    // Ended by the signal, as without the watch, so the parent sees why.
    ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    std::_Exit(128 + signal);
  }).detach();
}

#endif

}  // namespace bridge
