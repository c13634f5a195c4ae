#include "app/headless.hpp"

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app_model.hpp"
#include "app/control_socket.hpp"
#include "app/model_report.hpp"
#include "app/terminal_qr.hpp"
#include "base/asio_executor.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/computer_name.hpp"
#include "platform/linux/folder_shots.hpp"
#include "platform/linux/login_item.hpp"
#include "platform/linux/logind_wake.hpp"
#include "platform/linux/netlink_path_monitor.hpp"
#include "platform/linux/pulse_output.hpp"
#include "platform/linux/status_placeholders.hpp"
#include "platform/linux/terminal_attention.hpp"
#include "relay/beast_socket.hpp"
#include "relay/relay.hpp"
#include "relay/relay_url.hpp"
#include "service/control.hpp"
#include "service/server.hpp"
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

void showPairing(const std::string& url) {
  std::cout << "Scan this with your phone's camera to pair it:\n\n"
            << terminalQR(url) << "\n"
            << "Pairing address: " << url << "\n"
            << std::flush;
}

// The running server, for threads that may ask before it exists or after it is gone.
class ServerSlot {
 public:
  void set(const std::shared_ptr<Server>& s) {
    std::lock_guard lk(lock_);
    server_ = s;
  }
  std::shared_ptr<Server> lock() const {
    std::lock_guard lk(lock_);
    return server_.lock();
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<Server> server_;
};

}  // namespace

int runHeadless(const std::string& command) {
  sigset_t signals = stopSignals();

  // The control socket comes first: a second copy must stop before it touches the relay.
  std::string error;
  const auto socketPath = controlSocketPath(error);
  if (socketPath.empty()) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }
  std::shared_ptr<Server> server;
  // Read by the control socket's thread and the relay's queue, set by this thread once the server
  // exists: the socket already listens by then.
  ServerSlot weakServer;
  auto control = ControlSocket::listen(
      socketPath,
      [&weakServer](const std::string& line, std::function<void(std::string)> reply) {
        std::string why;
        auto request = parseControlLine(line, why);
        auto s = weakServer.lock();
        if (!request || !s) {
          reply(nlohmann::json{{"ok", false}, {"error", request ? "the service is stopping" : why}}
                    .dump());
          return;
        }
        s->control(std::move(*request), [reply](nlohmann::json answer) { reply(answer.dump()); });
      },
      error);
  if (!control) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }

  Store* loaded = nullptr;
  try {
    loaded = &Store::shared();
  } catch (const StoreError& e) {
    std::cerr << "quillo: " << e.what() << "\n";
    return 1;
  }
  Store& store = *loaded;
  AsioExecutor mainQ("ql.main");
  AsioExecutor netQ("ql.net");
  AutostartLoginItem login(paths::xdgConfigHome() / "autostart",
                           {paths::executable().string(), "--headless"});
  AppModel model(mainQ, login);
  ModelReport report(model);

  // Input has a queue of its own: its pacing (text, key chords, a click's hold) waits there on
  // timers, and the sockets on the server queue never wait for it. Without a usable display
  // nothing is posted and the phones are told so (not trusted).
  AsioExecutor inputQ("ql.input");
  std::unique_ptr<EventPoster> poster;
  std::unique_ptr<PosterInput> input;
  inputQ.sync([&] {
    poster = createEventPoster(inputQ);
    input = std::make_unique<PosterInput>(inputQ, *poster);
  });
  LinuxComputerName name;
  auto path = std::make_unique<NetlinkPathMonitor>();
  auto wake = std::make_unique<LogindWakeObserver>();
  TerminalAttention attention(std::cout, command);
  PulseOutput audio;
  KeyModeBrightnessState brightness;
  FolderShots shots(store);

  log(std::string("started ") + QUILLO_VERSION);
  const Store::State s = store.snapshot();
  const std::string url = pairURL(s.relayHost, s.room, s.token);
  model.write([&](AppState& st) {
    st.pairURL = url;
    st.relayHost = s.relayHost;
    st.startAtLogin = login.enabled();
  });
  showPairing(url);

  server = Server::create({netQ, mainQ, report, store, inputQ, *input,
                           ServicePlatform{name, *path, *wake, attention, audio, brightness, shots},
                           [&] {
                             auto relay =
                                 Relay::create(netQ, store, beastSockets(netQ.context(), netQ));
                             // A refused room was replaced: the pairing address changed with it.
                             relay->onRoomChanged = [&weakServer] {
                               if (auto s = weakServer.lock()) {
                                 s->writeDevPair();
                                 s->refreshPairURL();
                               }
                             };
                             return relay;
                           },
                           &PhoneApp::built, paths::devDir()});
  weakServer.set(server);

  // The terminal is this mode's window: new pairing addresses and events show up there.
  model.observe([](const AppState& before, const AppState& after) {
    if (after.pairURL != before.pairURL && !before.pairURL.empty()) {
      std::cout << "\nThe pairing address changed.\n";
      showPairing(after.pairURL);
    }
    if (after.lastEvent != before.lastEvent)
      std::cout << "* " << after.lastEvent << "\n" << std::flush;
  });
  server->start();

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
  netQ.stop();
  // Platform threads go before the server they report to, the server before its input.
  path.reset();
  wake.reset();
  server.reset();
  // What the phones handed over before this is dropped; held keys and buttons are let go.
  inputQ.sync([&] {
    input.reset();
    poster.reset();
  });
  inputQ.stop();
  mainQ.stop();
  LogQ::shared().flush();
  return 0;
}

}  // namespace quillo
