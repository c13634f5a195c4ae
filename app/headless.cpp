#include "app/headless.hpp"

#include <signal.h>

#include <cstdio>
#include <iostream>

#include "app/app_model.hpp"
#include "app/terminal_qr.hpp"
#include "platform/asio_executor.hpp"
#include "platform/linux/login_item.hpp"
#include "relay/relay_url.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"
#include "state/store.hpp"

namespace quillo {

namespace {
// Blocks the stop signals in every thread started from here on, so that only sigwait sees them.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void showPairing(const Store::State& s) {
  const std::string url = pairURL(s.relayHost, s.room, s.token);
  std::cout << "Scan this with your phone's camera to pair it:\n\n"
            << terminalQR(url) << "\n"
            << "Pairing address: " << url << "\n"
            << std::flush;
}
}  // namespace

int runHeadless() {
  sigset_t signals = stopSignals();

  Store& store = Store::shared();
  AsioExecutor mainQ("ql.main");
  AutostartLoginItem login(paths::xdgConfigHome() / "autostart", "quillo --headless");
  AppModel model(mainQ, login);

  log(std::string("started ") + QUILLO_VERSION);
  const Store::State s = store.snapshot();
  model.write([&](AppState& st) {
    st.pairURL = pairURL(s.relayHost, s.room, s.token);
    st.relayHost = s.relayHost;
    st.startAtLogin = login.enabled();
  });
  showPairing(s);
  std::cout << "Running. Log: " << prettyPath(LogQ::shared().file()) << "  (Ctrl-C to stop)\n"
            << std::flush;

  int sig = 0;
  sigwait(&signals, &sig);
  log(std::string("stopping (") + (sig == SIGINT ? "interrupt" : sig == SIGTERM ? "terminate" : "hang-up") + ")");
  mainQ.stop();
  LogQ::shared().flush();
  return 0;
}

}  // namespace quillo
