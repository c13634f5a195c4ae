#pragma once

namespace quillo {

// Keeps freed blocks of the size of a blob piece (400 KiB) in the heap instead of returning them
// to the system: otherwise every sealed piece is a fresh mapping whose pages fault in one by one,
// which costs more than the cipher itself. Call once at start-up.
void tuneAllocator();

}  // namespace quillo
