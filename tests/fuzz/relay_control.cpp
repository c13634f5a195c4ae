// The relay's text messages reach the computer unchecked: parsing any of them must be safe.
#include "relay/relay_control.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quillo::parseControl(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
