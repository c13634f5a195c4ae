#include "app/service_stack.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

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
#include "platform/linux/vips_image_encoder.hpp"
#include "platform/linux/x11_front_window.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "relay/beast_socket.hpp"
#include "relay/relay.hpp"
#include "service/control.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"
#include "state/store.hpp"

namespace quillo {

void MotionStampInput::move(double dx, double dy) {
  last_.store(clock_.now().time_since_epoch().count(), std::memory_order_relaxed);
  inner_.move(dx, dy);
}

void MotionStampInput::scroll(double dx, double dy) {
  last_.store(clock_.now().time_since_epoch().count(), std::memory_order_relaxed);
  inner_.scroll(dx, dy);
}

std::optional<SteadyTime> MotionStampInput::lastMotion() const {
  const int64_t t = last_.load(std::memory_order_relaxed);
  if (t == 0) return std::nullopt;
  return SteadyTime(SteadyTime::duration(t));
}

struct ServiceStack::Parts {
  explicit Parts(const std::vector<std::string>& loginArgv)
      : store(Store::shared()), login(paths::xdgConfigHome() / "autostart", loginArgv) {}
  Store& store;
  AsioExecutor netQ{"ql.net"};
  // Input has a queue of its own: its pacing (text, key chords, a click's hold) waits there on
  // timers, and the sockets on the server queue never wait for it.
  AsioExecutor inputQ{"ql.input"};
  AutostartLoginItem login;
  std::unique_ptr<EventPoster> poster;
  std::unique_ptr<PosterInput> input;
  LinuxComputerName name;
  std::unique_ptr<NetlinkPathMonitor> path = std::make_unique<NetlinkPathMonitor>();
  std::unique_ptr<LogindWakeObserver> wake = std::make_unique<LogindWakeObserver>();
  PulseOutput audio;
  // The desk controls run on the server queue and hand their keys to the input queue; the zoom
  // check waits on a queue of its own.
  AsioExecutor deskQ{"ql.desk"};
  std::unique_ptr<QueuedKeys> keys;
  const DesktopNames appNames;
  X11FrontWindow frontWindow{"", &appNames};
  MprisPlayers players;
  std::unique_ptr<Media> media;
  SysfsBacklight backlight;
  std::unique_ptr<Brightness> brightness;
  GnomeZoom zoom;
  std::unique_ptr<Magnifier> magnifier;
  std::unique_ptr<AllWindows> allWindows;
  std::unique_ptr<Desk> desk;
  AsioExecutor shotsQ{"ql.shots"};
  std::unique_ptr<WorkPool> work = std::make_unique<WorkPool>(2);
  X11ScreenCapture capture;
  std::unique_ptr<InotifyFolderWatch> watch = std::make_unique<InotifyFolderWatch>();
  VipsImageEncoder encoder;
  DesktopFiles files;
  DesktopScreenshotSettings shotSettings;
  std::shared_ptr<Shots> shots;
  // Relay setups: requests to Cloudflare and probes seconds apart, away from every socket.
  AsioExecutor setupQ{"ql.setup"};
};

namespace {
// The relay worker uploaded to an own relay; none when this copy has no resources.
std::filesystem::path workerFile() {
  const auto dir = paths::resourceDir();
  return dir.empty() ? std::filesystem::path() : dir / "relay/worker.js";
}
}  // namespace

ServiceStack::ServiceStack(Executor& main, const std::vector<std::string>& loginArgv)
    : main_(main),
      p_(std::make_unique<Parts>(loginArgv)),
      model_(main, p_->login),
      report_(model_) {
  // Without a usable display nothing is posted and the phones are told so (not trusted).
  p_->inputQ.sync([&] {
    p_->poster = createEventPoster(p_->inputQ);
    p_->input = std::make_unique<PosterInput>(p_->inputQ, *p_->poster);
  });
  stamp_ = std::make_unique<MotionStampInput>(*p_->input, p_->inputQ);

  auto& p = *p_;
  p.keys = std::make_unique<QueuedKeys>(p.inputQ, *p.input);
  p.media = std::make_unique<Media>(p.frontWindow, *p.keys, &p.players);
  p.brightness = std::make_unique<Brightness>(
      *p.keys, &p.backlight,
      [&inputQ = p.inputQ, &input = p.input](std::string_view name, int n, Duration gap) {
        inputQ.post(
            [&input, name = std::string(name), n, gap] { input->mediaSteps(name, n, gap, [] {}); });
      });
  p.magnifier = std::make_unique<Magnifier>(*p.keys, &p.zoom, p.deskQ, report_);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  p.allWindows = std::make_unique<AllWindows>(*p.keys, desktop ? desktop : "");
  p.desk = std::make_unique<Desk>(Desk{*p.media, *p.brightness, *p.magnifier, *p.allWindows});
  p.shots = Shots::create({p.shotsQ,
                           [work = p.work.get()](Task t) { work->post(std::move(t)); },
                           p.store,
                           report_,
                           {p.capture, *p.watch, p.encoder, p.files, p.shotSettings},
                           [] {
                             const char* d = std::getenv("DISPLAY");
                             return d && *d;
                           }});
  // By value: the main queue may be another thread that runs this later.
  const Store::State s = p_->store.snapshot();
  model_.write([host = s.relayHost, icon = s.menuBarIcon, enabled = p_->login.enabled(),
                zoom = p_->zoom.shortcutsOn() == true](AppState& st) {
    st.relayHost = host;
    st.menuBarIcon = icon;
    st.startAtLogin = enabled;
    // Shortcuts known to be on count as working until a zoom shows otherwise.
    if (zoom) st.zoomOK = true;
  });
}

ServiceStack::~ServiceStack() { stop(); }

void ServiceStack::create(Attention& attention) {
  auto& netQ = p_->netQ;
  // Filled below: the relay factory runs later, on netQ.
  auto holder = std::make_shared<std::weak_ptr<Server>>();
  server_ = Server::create({netQ, main_, report_, p_->store, p_->inputQ, *stamp_,
                            ServicePlatform{p_->name, *p_->path, *p_->wake, attention, p_->audio,
                                            *p_->brightness, *p_->shots},
                            [&netQ, holder, this] {
                              auto relay = Relay::create(netQ, p_->store,
                                                         beastSockets(netQ.context(), netQ));
                              // A refused room was replaced: the pairing address changed with it.
                              relay->onRoomChanged = [holder] {
                                if (auto s = holder->lock()) s->roomChanged();
                              };
                              return relay;
                            },
                            &PhoneApp::built, paths::devDir(), p_->desk.get(),
                            [this](std::function<void(const std::string&)> useRelay) {
                              return std::make_unique<RelayChoice>(RelayChoice::cloudflare(
                                  p_->setupQ, report_, std::move(useRelay),
                                  RelaySetup::Endpoints::fromEnvironment(), workerFile()));
                            }});
  *holder = server_;
  model_.write([url = server_->pairURL()](AppState& st) { st.pairURL = url; });
}

void ServiceStack::start() {
  server_->start();
  // The server hooks itself to list changes on its queue: that is done before the watch starts.
  p_->netQ.sync([] {});
  // The folder is made and the desktop's tool pointed at it off the queues that answer phones.
  startShots();
}

void ServiceStack::startShots() {
  p_->work->post([shots = p_->shots] {
    shots->applySystemLocation();
    shots->start();
  });
}

void ServiceStack::background(Task task) { p_->work->post(std::move(task)); }

bool ServiceStack::trusted() const { return stamp_ && stamp_->trusted(); }

bool ServiceStack::soundLevels() { return p_->audio.soundLevels(); }
Shots& ServiceStack::shots() { return *p_->shots; }
std::optional<bool> ServiceStack::zoomShortcutsOn() { return p_->zoom.shortcutsOn(); }
ComputerName& ServiceStack::name() { return p_->name; }

void ServiceStack::stop() {
  if (stopped_) return;
  stopped_ = true;
  // A relay setup still running is called off; its queue ends before what it reports to.
  if (server_)
    if (auto* relays = server_->relayChoice()) relays->cancel();
  p_->setupQ.stop();
  p_->netQ.stop();
  p_->deskQ.stop();
  // Platform threads go before the server they report to, the server before its input.
  p_->path.reset();
  p_->wake.reset();
  p_->watch->stop();
  p_->shotsQ.stop();
  p_->work.reset();  // waits for captures and thumbnails still being made
  server_.reset();
  // What the phones handed over before this is dropped; held keys and buttons are let go.
  p_->inputQ.sync([&] {
    stamp_.reset();
    p_->input.reset();
    p_->poster.reset();
  });
  p_->inputQ.stop();
}

sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

std::unique_ptr<ControlSocket> listenControl(const std::filesystem::path& path,
                                             std::function<std::shared_ptr<Server>()> server,
                                             std::function<void()> onShow, std::string& error) {
  return ControlSocket::listen(
      path,
      [server = std::move(server), onShow = std::move(onShow)](
          const std::string& line, std::function<void(std::string)> reply,
          std::function<void(std::string)> progress) {
        if (line == "show" && onShow) {
          onShow();
          reply(nlohmann::json{{"ok", true}}.dump());
          return;
        }
        std::string why;
        auto request = parseControlLine(line, why);
        auto s = server();
        if (!request || !s) {
          reply(nlohmann::json{{"ok", false}, {"error", request ? "the service is stopping" : why}}
                    .dump());
          return;
        }
        s->control(
            std::move(*request), [reply](nlohmann::json answer) { reply(answer.dump()); },
            [progress](nlohmann::json line) { progress(line.dump()); });
      },
      error);
}

}  // namespace quillo
