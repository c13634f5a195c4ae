#include "app/headless.hpp"

#include <signal.h>

#include <cstdio>
#include <iostream>

#include "app/app_model.hpp"
#include "app/control_socket.hpp"
#include "app/service_stack.hpp"
#include "app/terminal_qr.hpp"
#include "base/asio_executor.hpp"
#include "platform/linux/terminal_attention.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"

namespace quillo {

namespace {
void showPairing(const std::string& url) {
  std::cout << "Scan this with your phone's camera to pair it:\n\n"
            << terminalQR(url) << "\n"
            << "Pairing address: " << url << "\n"
            << std::flush;
}

}  // namespace

int runHeadless(const std::string& command) {
  sigset_t signals = blockStopSignals();

  // The control socket comes first: a second copy must stop before it touches the relay.
  std::string error;
  const auto socketPath = controlSocketPath(error);
  if (socketPath.empty()) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }
  // Read by the control socket's thread, set here once the server exists: the socket already
  // listens by then.
  ServerSlot weakServer;
  auto control = listenControl(
      socketPath, [&weakServer] { return weakServer.lock(); }, {}, error);
  if (!control) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }

  // A state file that exists but cannot be read is never replaced: stop and say why.
  try {
    Store::shared();
  } catch (const StoreError& e) {
    std::cerr << "quillo: " << e.what() << "\n";
    return 1;
  }
  AsioExecutor mainQ("ql.main");
  auto stack = std::make_unique<ServiceStack>(
      mainQ, std::vector<std::string>{paths::executable().string(), "--headless"});
  AppModel& model = stack->model();
  TerminalAttention attention(std::cout, command);

  log(std::string("started ") + QUILLO_VERSION);
  stack->create(attention);
  weakServer.set(stack->server());
  showPairing(stack->server()->pairURL());

  // The terminal is this mode's window: new pairing addresses and events show up there.
  model.observe([](const AppState& before, const AppState& after) {
    if (after.pairURL != before.pairURL && !before.pairURL.empty()) {
      std::cout << "\nThe pairing address changed.\n";
      showPairing(after.pairURL);
    }
    if (after.lastEvent != before.lastEvent)
      std::cout << "* " << after.lastEvent << "\n" << std::flush;
  });
  stack->start();

  std::cout << "Running. Log: " << prettyPath(LogQ::shared().file()) << "  (Ctrl-C to stop)\n"
            << "Phones: " << command
            << " phones | allow CODE | block CODE | forget DEVICE-ID | new-key | pair\n"
            << std::flush;

  int sig = 0;
  sigwait(&signals, &sig);
  log(std::string("stopping (") +
      (sig == SIGINT    ? "interrupt"
       : sig == SIGTERM ? "terminate"
                        : "hang-up") +
      ")");
  control.reset();
  stack->stop();
  stack.reset();
  mainQ.stop();
  LogQ::shared().flush();
  return 0;
}

}  // namespace quillo
