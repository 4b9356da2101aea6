#pragma once
// While the program runs it holds a named mutex, so that its installer and uninstaller
// can tell it is running (its files are in use) before they touch anything. They ask
// it to close by posting WM_CLOSE to its window (Tk's top-level class "TkTopLevel",
// titled "Ondrix Roblox Bridge"), which closes it as the user would.
// The setup script (cmake/nsis/NSIS.template.in) spells the same names.

namespace bridge {

// In the global namespace: a copy run by another user in another session keeps the
// shared files of an all-users install in use too.
inline constexpr const wchar_t* RUNNING_MUTEX_NAME = L"Global\\OndrixRobloxBridge.Running";

class RunningMark {
 public:
  // Windows: creates (or opens, for a second copy) the mutex; elsewhere nothing. A
  // failure is ignored: the program runs unmarked.
  RunningMark();
  ~RunningMark();
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

  // True while this process holds the mark.
  bool held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace bridge
