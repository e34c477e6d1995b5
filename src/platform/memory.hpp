#pragma once
// Handing memory the process no longer uses back to the system.

namespace vornix::platform {

// Returns the allocator's free memory to the system. The allocator keeps freed memory for reuse,
// so one large piece of work (a huge reply, a tool output) would otherwise leave the program that
// large for the rest of its life. Takes a few milliseconds; call it after such work, not in loops.
void release_free_memory();

}  // namespace vornix::platform
