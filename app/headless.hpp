#pragma once
// The service without a window: everything runs, the pairing address and its QR code go to the
// terminal, phones asking to be allowed are announced there, and the process lives until SIGINT,
// SIGTERM or SIGHUP. The control commands (quillo allow ...) reach it through its control socket.
#include <string>

namespace quillo {

// command: how the user started this program, shown in the "allow" hints.
int runHeadless(const std::string& command = "quillo");

}  // namespace quillo
