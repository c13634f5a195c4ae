#include "app/headless.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/app_model.hpp"
#include "app/control_socket.hpp"
#include "app/model_report.hpp"
#include "app/terminal_qr.hpp"
#include "base/asio_executor.hpp"
#include "base/work_pool.hpp"
#include "control/desk.hpp"
#include "control/keys_out.hpp"
#include "control/poster_input.hpp"
#include "platform/linux/computer_name.hpp"
#include "platform/linux/desktop_files.hpp"
#include "platform/linux/desktop_screenshot_settings.hpp"
#include "platform/linux/gnome_zoom.hpp"
#include "platform/linux/inotify_folder_watch.hpp"
#include "platform/linux/login_item.hpp"
#include "platform/linux/logind_wake.hpp"
#include "platform/linux/mpris_players.hpp"
#include "platform/linux/netlink_path_monitor.hpp"
#include "platform/linux/pulse_output.hpp"
#include "platform/linux/sysfs_backlight.hpp"
#include "platform/linux/terminal_attention.hpp"
#include "platform/linux/vips_image_encoder.hpp"
#include "platform/linux/x11_front_window.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "relay/beast_socket.hpp"
#include "relay/relay.hpp"
#include "relay/relay_url.hpp"
#include "service/control.hpp"
#include "service/server.hpp"
#include "shots/shots.hpp"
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
  std::weak_ptr<Server> weakServer;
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

  Store& store = Store::shared();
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

  // The desk controls run on the server queue and hand their keys to the input queue; the zoom
  // check waits on a queue of its own.
  AsioExecutor deskQ("ql.desk");
  QueuedKeys keys(inputQ, *input);
  const DesktopNames appNames;
  X11FrontWindow frontWindow("", &appNames);
  MprisPlayers players;
  Media media(frontWindow, keys, &players);
  SysfsBacklight backlight;
  Brightness brightness(
      keys, &backlight, [&inputQ, &input](std::string_view name, int n, Duration gap) {
        inputQ.post(
            [&input, name = std::string(name), n, gap] { input->mediaSteps(name, n, gap, [] {}); });
      });
  GnomeZoom zoom;
  Magnifier magnifier(keys, &zoom, deskQ, report);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  AllWindows allWindows(keys, desktop ? desktop : "");
  Desk desk{media, brightness, magnifier, allWindows};
  AsioExecutor shotsQ("ql.shots");
  auto work = std::make_unique<WorkPool>(2);
  X11ScreenCapture capture;
  auto watch = std::make_unique<InotifyFolderWatch>();
  VipsImageEncoder encoder;
  DesktopFiles files;
  DesktopScreenshotSettings shotSettings;
  auto shots = Shots::create({shotsQ,
                              [&work](Task t) { work->post(std::move(t)); },
                              store,
                              report,
                              {capture, *watch, encoder, files, shotSettings},
                              [] {
                                const char* d = std::getenv("DISPLAY");
                                return d && *d;
                              }});

  log(std::string("started ") + QUILLO_VERSION);
  const Store::State s = store.snapshot();
  const std::string url = pairURL(s.relayHost, s.room, s.token);
  model.write([&](AppState& st) {
    st.pairURL = url;
    st.relayHost = s.relayHost;
    st.startAtLogin = login.enabled();
    // Shortcuts known to be on count as working until a zoom shows otherwise.
    if (zoom.shortcutsOn() == true) st.zoomOK = true;
  });
  showPairing(url);

  server =
      Server::create({netQ, mainQ, report, store, inputQ, *input,
                      ServicePlatform{name, *path, *wake, attention, audio, brightness, *shots},
                      [&] {
                        auto relay = Relay::create(netQ, store, beastSockets(netQ.context(), netQ));
                        // A refused room was replaced: the pairing address changed with it.
                        relay->onRoomChanged = [&weakServer] {
                          if (auto s = weakServer.lock()) {
                            s->writeDevPair();
                            s->refreshPairURL();
                          }
                        };
                        return relay;
                      },
                      &PhoneApp::built, paths::devDir(), &desk});
  weakServer = server;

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
  // The server hooks itself to list changes on its queue: that is done before the watch starts.
  netQ.sync([] {});
  // The folder is made and the desktop's tool pointed at it off the queues that answer phones.
  work->post([shots] {
    shots->applySystemLocation();
    shots->start();
  });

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
  deskQ.stop();
  // Platform threads go before the server they report to, the server before its input.
  path.reset();
  wake.reset();
  watch->stop();
  shotsQ.stop();
  work.reset();  // waits for captures and thumbnails still being made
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
