#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace vornix::platform {

namespace {

// Blocks given back are kept for the next taker, as malloc keeps what is freed, until
// release_free_memory: a program that reads one workbook after another reuses pages already
// present instead of faulting in fresh ones for each read.
std::atomic<void*> kept_blocks[2];

}  // namespace

void release_free_memory() {
  malloc_trim(0);
  for (auto& kept : kept_blocks) {
    if (void* block = kept.exchange(nullptr)) ::munmap(block, kLargePage);
  }
}

void make_present(void* from, std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t first = (start + page - 1) / page * page, end = (start + bytes) / page * page;
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void* map_large() {
  for (auto& kept : kept_blocks) {
    if (void* block = kept.exchange(nullptr)) return block;
  }
  // Twice the size mapped, and what lies outside the aligned middle given back.
  void* mapped = ::mmap(nullptr, 2 * kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t tail = start + 2 * kLargePage - (aligned + kLargePage); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + kLargePage), tail);
  // Only a hint: with large pages off the block is held in small ones.
  ::madvise(reinterpret_cast<void*>(aligned), kLargePage, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_large(void* block) {
  if (!block) return;
  for (auto& kept : kept_blocks) {
    void* none = nullptr;
    if (kept.compare_exchange_strong(none, block)) return;
  }
  ::munmap(block, kLargePage);
}

}  // namespace vornix::platform
