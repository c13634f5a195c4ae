// quillo: a phone remote control for this computer.
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "app/desktop/desktop_app.hpp"
#include "app/headless.hpp"
#include "base/alloc.hpp"

namespace {
constexpr const char* kUsage =
    "Usage: quillo [--headless]\n"
    "       quillo COMMAND [ARGUMENT]\n"
    "       quillo --version | --help\n"
    "\n"
    "Turns a phone into a remote control for this computer. The phone opens the pairing address\n"
    "(shown as a QR code) and talks to this computer through a relay, end-to-end encrypted. A "
    "phone\n"
    "that comes for the first time shows a four-digit code and has to be allowed once.\n"
    "\n"
    "Options:\n"
    "  --headless   run without a window; the pairing QR code and phones asking to be allowed\n"
    "               are shown here (also what happens without a display)\n"
    "  --version    print the version and exit\n"
    "  --help       print this help and exit\n"
    "\n"
    "Commands for the running service (same user):\n"
    "  allow CODE|DEVICE-ID    allow the phone that shows this code (or has this device id)\n"
    "  block CODE|DEVICE-ID    refuse that phone for ten minutes\n"
    "  forget DEVICE-ID        remove an allowed phone; it has to be allowed again\n"
    "  phones                  list allowed phones, phones waiting with their codes, linked "
    "phones\n"
    "  new-key                 make a new pairing key: every phone is cut off until it scans the\n"
    "                          new QR code (allowed phones stay allowed)\n"
    "  pair                    show the pairing address and its QR code\n"
    "  relay                   show the relay in use (shared or own) and the link's state\n"
    "  relay deploy            put a relay of your own on your Cloudflare account: reads an API\n"
    "                          token from standard input (asked for without echo on a terminal)\n"
    "  relay use ADDRESS       use an existing relay, once it answers at ADDRESS\n"
    "  relay shared            go back to the shared relay\n"
    "                          After a relay change each phone has to scan the new QR code.\n"
    "  Each prints what it did, or the error, and exits with 1 on failure (no service running,\n"
    "  unknown code) and 2 on wrong usage.\n"
    "\n"
    "Environment (read by the service): QUILLO_CLOUDFLARE_API replaces https://api.cloudflare.com\n"
    "for 'relay deploy'; QUILLO_WORKERS_DOMAIN replaces workers.dev in the new relay's address.\n"
    "\n"
    "Files: ~/.config/quillo/state.json (identity, allowed phones, settings),\n"
    "       ~/.local/state/quillo/quillo.log (activity log),\n"
    "       $XDG_RUNTIME_DIR/quillo.sock (control socket of the running service).\n";
}  // namespace

int main(int argc, char** argv) {
  // Hints name the program the way the user started it.
  const std::string self = argc > 0 && argv[0] && std::strchr(argv[0], '/') ? argv[0] : "quillo";
  if (argc > 1 && quillo::isCliCommand(argv[1]))
    return quillo::runCli(std::vector<std::string>(argv + 1, argv + argc), self);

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
    std::cerr << "quillo: unknown option '" << a << "'\n"
              << "Try 'quillo --help'.\n";
    return 2;
  }
  quillo::tuneAllocator();
  if (!headless && !quillo::haveDisplay()) {
    std::cerr << "quillo: no display to show the window on; running headless\n";
    headless = true;
  }
  if (headless) return quillo::runHeadless(self);
  return quillo::runDesktop(argc, argv);
}
