#pragma once
// Handing memory the process no longer uses back to the system, and taking large pieces of it in
// large steps.
#include <cstddef>

namespace vornix::platform {

// Returns the allocator's free memory to the system. The allocator keeps freed memory for reuse,
// so one large piece of work (a huge reply, a tool output) would otherwise leave the program that
// large for the rest of its life. Takes a few milliseconds; call it after such work, not in loops.
// Blocks of map_large kept for reuse go back too.
void release_free_memory();

// The pages of [from, from + bytes) made present in one call, whole pages inside the range only.
// A first touch of each page costs a fault of its own, and on a virtual machine a fault can cost
// more than the work done on the page. Best effort: a kernel without it (before Linux 5.14)
// refuses, and the pages fault in as they are written.
void make_present(void* from, std::size_t bytes);

// kLargePage bytes of fresh memory on their own mapping, aligned to it and advised to be held as
// one large page where the kernel allows it (one fault instead of 512); null when none is left.
// Meant for buffers known to fill most of it. Given back with unmap_large; the last two blocks
// given back are kept for the next map_large (their old bytes in them) until release_free_memory.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
void* map_large();
void unmap_large(void* block);

}  // namespace vornix::platform
