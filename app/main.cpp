// quillo: a phone remote control for this computer.
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/headless.hpp"
#include "platform/alloc.hpp"

namespace {
constexpr const char* kUsage =
    "Usage: quillo [--headless]\n"
    "       quillo --version | --help\n"
    "\n"
    "Turns a phone into a remote control for this computer. The phone opens the pairing address\n"
    "(shown as a QR code) and talks to this computer through a relay, end-to-end encrypted.\n"
    "\n"
    "Options:\n"
    "  --headless   run without a window; the pairing QR code is printed here\n"
    "  --version    print the version and exit\n"
    "  --help       print this help and exit\n"
    "\n"
    "Files: ~/.config/quillo/state.json (identity, allowed phones, settings),\n"
    "       ~/.local/state/quillo/quillo.log (activity log).\n";
}  // namespace

int main(int argc, char** argv) {
  quillo::tuneAllocator();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version" || a == "-V") {
      std::cout << "quillo " << QUILLO_VERSION << "\n";
      return 0;
    }
    if (a == "--headless") {
      headless = true;
      continue;
    }
    std::cerr << "quillo: unknown option '" << a << "'\n" << "Try 'quillo --help'.\n";
    return 2;
  }
  (void)headless;  // there is no window yet: both modes run headless
  return quillo::runHeadless();
}
