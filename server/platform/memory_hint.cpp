#include "server/platform/memory_hint.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bridge {

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  (void)::madvise(data, size, MADV_HUGEPAGE);  // only a hint: a refusal changes nothing
#endif
}

}  // namespace bridge
