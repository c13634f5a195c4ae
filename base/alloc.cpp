#include "base/alloc.hpp"

#include <malloc.h>

namespace quillo {

void tuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace quillo
