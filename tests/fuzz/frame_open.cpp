// Any bytes as a frame from the relay: opening never crashes and only authentic frames open.
#include <cstdint>
#include <cstdlib>

#include "relay/seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillo;
  static Sealer sealer(deriveKey("abcdefghijkmnopqrstuvw"));
  if (size < kMinFrame) return 0;  // the relay layer ignores these before opening
  auto opened = sealer.open(data, size);
  if (opened) {
    if (opened->size() != size - kMinFrame) abort();
    // Whatever opened must seal and open again to the same bytes.
    auto again = sealer.open(*sealer.seal(data[0], *opened));
    if (!again || *again != *opened) abort();
  }
  return 0;
}
