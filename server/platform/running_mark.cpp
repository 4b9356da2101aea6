#include "server/platform/running_mark.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bridge {

RunningMark::RunningMark() {
#if defined(_WIN32)
  // Not owned: the mutex only exists while some copy has it open, and the system
  // closes the handle with the process, however it ends.
  handle_ = CreateMutexW(nullptr, FALSE, RUNNING_MUTEX_NAME);
#endif
}

RunningMark::~RunningMark() {
#if defined(_WIN32)
  if (handle_) CloseHandle(handle_);
#endif
}

}  // namespace bridge
