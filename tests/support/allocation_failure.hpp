#pragma once
// Makes large allocations fail on one thread, so a test can show what a transfer does
// when memory runs out in the middle of it. Linked into the server tests only.
#include <cstddef>

namespace bridge::testing {

// From now on, on the calling thread, every allocation of at least `bytes` throws
// std::bad_alloc; 0 turns it off.
void fail_allocations_from(std::size_t bytes);

}  // namespace bridge::testing
