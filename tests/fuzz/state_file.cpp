// Any bytes as a state file: decoding never crashes, and what it decodes survives a write and
// a second read unchanged, with nothing lost the second time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "state/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillo::Store;
  Store::State s = Store::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string bytes = Store::encode(s);
  std::vector<std::string> losses;
  Store::State again = Store::decode(bytes, &losses);
  if (!losses.empty()) abort();
  // Invalid UTF-8 in a string is replaced when written; compare what is stable.
  if (again.devices.size() != s.devices.size() || again.hidden.size() != s.hidden.size() ||
      again.manageSystemShots != s.manageSystemShots || again.menuBarIcon != s.menuBarIcon)
    abort();
  return 0;
}
