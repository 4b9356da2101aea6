#include "tests/support/allocation_failure.hpp"

#include <cstdlib>
#include <new>

namespace bridge::testing {
namespace {

thread_local std::size_t failing_size = 0;

void* allocate(std::size_t size) {
  if (failing_size != 0 && size >= failing_size) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void fail_allocations_from(std::size_t bytes) { failing_size = bytes; }

}  // namespace bridge::testing

// The replaceable global forms, so the switch above sees every `new`.
void* operator new(std::size_t size) { return bridge::testing::allocate(size); }
void* operator new[](std::size_t size) { return bridge::testing::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
