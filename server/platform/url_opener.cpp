#include "server/platform/url_opener.hpp"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <thread>
extern char** environ;
#endif

namespace bridge {

void open_url_with_system(const std::string& url) {
#if defined(_WIN32)
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.c_str(), -1, nullptr, 0);
  if (n <= 0) return;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.c_str(), -1, wide.data(), n);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // The browser must not inherit the service's listening socket: it would keep the
  // port taken after the bridge has ended. Only the standard streams go along.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The bridge holds its end signals back for the thread that watches for them; the
  // opener gets them, and every other, unblocked.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  // Apple has no closefrom action; POSIX_SPAWN_CLOEXEC_DEFAULT closes every descriptor
  // the file actions do not name, so the three standard ones are named.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int standard = 0; standard <= 2; ++standard) posix_spawn_file_actions_addinherit_np(&actions, standard);
#elif defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // The bridge ignores SIGPIPE; the opener and the browser get the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, flags);
  std::string url_copy = url;
  char* argv[] = {const_cast<char*>(opener), url_copy.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, opener, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
#endif
}

}  // namespace bridge
