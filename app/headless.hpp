#pragma once
// The service without a window: everything runs, the pairing address and its QR code go to the
// terminal, and the process lives until SIGINT or SIGTERM.
namespace quillo {

int runHeadless();

}  // namespace quillo
