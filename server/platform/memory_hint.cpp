#include "server/platform/memory_hint.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bridge {

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)::madvise(data, size, MADV_HUGEPAGE);  // only a hint: a refusal changes nothing
#endif
}

void give_large_blocks_back_when_freed() {
#if defined(__GLIBC__)
  // glibc raises its mapping threshold to the size of each large block freed, up to
  // 32 MiB, and keeps what is freed below it in the heap: after a 5 to 30 MB model
  // import the process would hold its buffers for good. At a fixed 1 MiB every model
  // buffer has a mapping of its own and goes back when freed. (Windows and macOS give
  // large blocks back by themselves.)
  (void)::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace bridge
