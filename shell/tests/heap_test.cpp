// The heap's policy for large buffers (files read for the page, answers on
// their way to it): each is mapped on its own and so goes back to the system
// when freed, instead of growing the heap for the rest of the run.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "core/heap.hpp"

namespace shell {
namespace {

// Keeps the compiler from leaving out an allocation whose bytes nobody reads.
void keep(void* p) { asm volatile("" : : "g"(p) : "memory"); }

TEST(Heap, BuffersFromOneMebibyteUpAreMappedOnTheirOwnEvenAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer brings its own allocator: glibc's heap, which this checks, is not in use";
#endif
  set_heap_policy();
  {
    // glibc, left to itself, raises its mapping threshold to the size of a mapped
    // buffer that is freed: every later buffer up to that size came from the heap.
    auto earlier = std::make_unique<char[]>(24 << 20);
    keep(earlier.get());
  }
  const struct mallinfo2 before = mallinfo2();
  std::vector<std::unique_ptr<char[]>> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(std::make_unique<char[]>(4 << 20));
    keep(files.back().get());
  }
  const struct mallinfo2 during = mallinfo2();
  EXPECT_GE(during.hblkhd - before.hblkhd, std::size_t{8} * (4 << 20));
  EXPECT_LT(static_cast<long long>(during.arena) - static_cast<long long>(before.arena), 1LL << 20);
  files.clear();
  EXPECT_LE(mallinfo2().hblkhd, before.hblkhd);
}

}  // namespace
}  // namespace shell
