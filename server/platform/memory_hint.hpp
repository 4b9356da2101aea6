#pragma once
// Hints to the system about how a large buffer will be used.
#include <cstddef>

namespace bridge {

// Large blocks that are filled once from start to end are best backed by huge pages:
// one page fault per 2 MiB instead of one per 4 KiB. Blocks aligned to this size get
// the most of them.
inline constexpr std::size_t huge_page_size = 2 * 1024 * 1024;

// Asks for huge pages for [data, data + size) where the system offers them on request
// (Linux); elsewhere, or when refused, nothing changes.
void advise_huge_pages(void* data, std::size_t size);

// Makes every allocation of 1 MiB or more a mapping of its own, which freeing returns
// to the system at once. Called first thing in the program; only glibc needs it.
void give_large_blocks_back_when_freed();

}  // namespace bridge
