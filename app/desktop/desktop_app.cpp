#include "app/desktop/desktop_app.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/control_socket.hpp"
#include "app/desktop/crawler.hpp"
#include "app/desktop/main_window.hpp"
#include "app/desktop/qt_executor.hpp"
#include "app/desktop/texts.hpp"
#include "app/service_stack.hpp"
#include "state/log.hpp"
#include "state/paths.hpp"
#include "state/store.hpp"

namespace quillo {

namespace {

constexpr int kRefreshMs = 2000;
constexpr int kIconMs = 150;
constexpr const char* kSignUpURL = "https://dash.cloudflare.com/sign-up/workers-and-pages";
constexpr const char* kTokenURL =
    "https://dash.cloudflare.com/profile/api-tokens?permissionGroupKeys=%5B%7B%22key%22%3A%22"
    "workers_scripts%22%2C%22type%22%3A%22edit%22%7D%5D&accountId=%2A&zoneId=all&name=Quillo%20"
    "relay";

QString q(const std::string& s) { return QString::fromStdString(s); }

double uptimeSeconds() {
  std::ifstream f("/proc/uptime");
  double up = 1e9;
  f >> up;
  return up;
}

// Blocks the stop signals in every thread started from here on; the returned descriptor reports
// them to the event loop.
int stopSignalFd() {
  const sigset_t set = blockStopSignals();
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

class DesktopApp;

// A phone that knocks brings the window forward, with a beep and the taskbar's alert.
class WindowAttention final : public Attention {
 public:
  explicit WindowAttention(DesktopApp& app) : app_(app) {}
  void raise(const PendingPhone&) override;
  void sound(std::string_view) override { QApplication::beep(); }
  void request() override;

 private:
  DesktopApp& app_;
};

class DesktopApp final : public DesktopOps {
 public:
  DesktopApp(QtExecutor& mainQ, ServiceStack& stack)
      : mainQ_(mainQ), stack_(stack), model_(stack.model()) {}

  void launch() {
    // Fonts, then the model from the state and the pairing address (the stack did both when it
    // was made), then the first refresh, the tray, the server, the refresh timer and the window.
    fonts_ = CrtFonts::load();
    stack_.create(attention_);
    refresh();
    if (model_.state().menuBarIcon) addTray();
    stack_.start();
    refreshTimer_ = mainQ_.every(seconds(kRefreshMs / 1000.0), seconds(kRefreshMs / 1000.0),
                                 [this] { refresh(); });
    model_.observe([this](const AppState& before, const AppState& after) {
      if (before.phones != after.phones || before.pending != after.pending) updateIcon();
    });
    if (showsWindowAtStart(uptimeSeconds(), model_.state().startAtLogin)) showWindow();
    log(std::string("started ") + QUILLO_VERSION);
  }

  void refresh() {
    auto server = stack_.server();
    Shots& shots = stack_.shots();
    const bool ax = stack_.trusted();
    const bool sound = stack_.soundLevels();
    const std::string docs = shots.access();
    const Store::State st = Store::shared().snapshot();
    const std::string dir = prettyPath(paths::expandTilde(st.shotsDir));
    const auto sys = shots.systemLocation();
    const std::string sysDir = sys ? prettyPath(*sys) : "~/Desktop";
    const std::string target = shots.systemTarget();
    const bool thumbnail = shots.thumbnailOn();
    const bool zoom = stack_.zoomShortcutsOn() == true;
    const std::string url = server ? server->pairURL() : model_.state().pairURL;
    model_.write([=](AppState& s) {
      s.accessibility = ax;
      s.soundLevels = sound;
      s.docsStatus = docs;
      s.shotsDir = dir;
      s.systemShotsDir = sysDir;
      s.shotsTarget = target;
      s.thumbnailOn = thumbnail;
      if (!s.zoomOK && zoom) s.zoomOK = true;
      s.pairURL = url;
    });
    updateIcon();
  }

  // -- tray ---------------------------------------------------------------------------------
  void addTray() {
    if (!iconTimer_) {
      iconTimer_ = std::make_unique<QTimer>();
      iconTimer_->setInterval(kIconMs);
      QObject::connect(iconTimer_.get(), &QTimer::timeout, [this] { updateIcon(); });
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !noTrayLogged_) {
      noTrayLogged_ = true;
      log("tray: this desktop shows no tray icons; closing the window minimises it");
    }
    if (!tray_) {
      tray_ = std::make_unique<QSystemTrayIcon>();
      menu_ = std::make_unique<QMenu>();
      QObject::connect(menu_.get(), &QMenu::aboutToShow,
                       [this] { fillTrayMenu(*menu_, model_.state(), *this); });
      tray_->setContextMenu(menu_.get());
      QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](auto reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
          showWindow();
      });
      iconName_.clear();
      updateIcon();
      tray_->show();
    }
    syncCloseBehaviour();
  }

  void removeTray() {
    tray_.reset();
    menu_.reset();
    iconName_.clear();
    syncCloseBehaviour();
  }

  void updateIcon() {
    const AppState& s = model_.state();
    const bool animate = tray_ && (!s.phones.empty() || !s.pending.empty());
    // The timer runs only while something moves: an idle tray costs nothing.
    if (iconTimer_) {
      if (animate && !iconTimer_->isActive()) iconTimer_->start();
      if (!animate) iconTimer_->stop();
    }
    if (!tray_) return;
    std::optional<double> since;
    if (auto t = stack_.lastMotion()) since = toSeconds(mainQ_.now() - *t);
    const double wall = toSeconds(mainQ_.wallNow().time_since_epoch());
    const std::string_view name = crawler::pick(wall, !s.phones.empty(), !s.pending.empty(), since);
    if (name == iconName_) return;
    iconName_ = std::string(name);
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(crawler::icon(name, ink));
    tray_->setToolTip(texts::kTooltip);
  }

  void syncCloseBehaviour() {
    if (window_) window_->setCloseMinimises(!tray_ || !QSystemTrayIcon::isSystemTrayAvailable());
  }

  // -- DesktopOps -----------------------------------------------------------------------------
  void showWindow() override {
    if (!window_) {
      window_ = std::make_unique<MainWindow>(model_, *this, fonts_);
      window_->setFrameFile(q((paths::configDir() / "window.frame").string()));
      window_->restoreFrame();
      syncCloseBehaviour();
    }
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }
  MainWindow* window() { return window_.get(); }
  void saveFrame() {
    if (window_) window_->saveFrame();
  }

  void allow(const std::string& dev) override {
    withServer([&](Server& s) { s.allow(dev); });
  }
  void block(const std::string& dev) override {
    withServer([&](Server& s) { s.block(dev); });
  }
  void forget(const std::string& dev) override {
    withServer([&](Server& s) { s.forget(dev); });
  }
  void newKey() override {
    withServer([](Server& s) { s.newKey(); });
  }

  void askAccessibility() override {
    // Input cannot be granted from here: it works once the session is an X11 one with XTest.
    refresh();
  }
  void askDocuments() override {
    std::error_code ec;
    std::filesystem::create_directories(paths::expandTilde(Store::shared().snapshot().shotsDir),
                                        ec);
    refresh();
  }
  void askSoundLevels() override { refresh(); }
  void openMagnifierSettings() override {
    // Fails quietly on a desktop without these settings.
    QProcess::startDetached("gnome-control-center", {"universal-access"});
  }

  void chooseFolder() override {
    const auto current = paths::expandTilde(Store::shared().snapshot().shotsDir);
    QFileDialog dialog(window_.get(), texts::kChooseMessage, q(current.string()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, texts::kChooseButton);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string chosen = prettyPath(dialog.selectedFiles().first().toStdString());
    Store::shared().update([&](Store::State& s) {
      s.shotsDir = chosen;
      s.manageSystemShots = true;
    });
    fixShotLocation();
  }
  // The desktop's tool saves into the chosen folder, the watch follows it, and the phones hear.
  void fixShotLocation() {
    stack_.background([this, server = stack_.weakServer(), &shots = stack_.shots()] {
      shots.applySystemLocation();
      shots.start();
      shots.list([server](std::vector<std::string> items, int hidden) {
        if (auto s = server.lock()) {
          s->broadcast({{"t", "shots"}, {"items", items}, {"hidden", hidden}});
          // The "info" message is read on the server's own queue.
          s->q().post([w = std::weak_ptr<Server>(s)] {
            if (auto s = w.lock()) s->broadcast(s->info());
          });
        }
      });
      mainQ_.post([this] { refresh(); });
    });
  }
  void openShots() override { stack_.shots().reveal(); }
  void setThumbnail(bool on) override {
    stack_.background([this, on, &shots = stack_.shots()] {
      shots.setThumbnail(on);
      mainQ_.post([this] { refresh(); });
    });
  }

  void useSharedRelay() override {
    withServer([](Server& s) {
      if (auto* relays = s.relayChoice())
        relays->useShared();
      else
        s.useRelay(kDefaultRelayHost);
    });
  }
  void openSignUp() override { QDesktopServices::openUrl(QUrl(kSignUpURL)); }
  void openMakeKey() override { QDesktopServices::openUrl(QUrl(kTokenURL)); }
  // The setup reports its progress into the model (setupBusy, setupStatus) on its own queue.
  void makeOwnRelay(const std::string& token) override {
    withServer([this, &token](Server& s) {
      if (auto* relays = s.relayChoice())
        relays->makeOwnRelay(token);
      else
        notAvailable();
    });
  }
  void useAddress(const std::string& text) override {
    withServer([this, &text](Server& s) {
      if (auto* relays = s.relayChoice())
        relays->useAddress(text);
      else
        notAvailable();
    });
  }

  void setLogin(bool on) override { model_.setLogin(on); }
  void setTrayIcon(bool on) override {
    Store::shared().update([on](Store::State& s) { s.menuBarIcon = on; });
    model_.write([on](AppState& s) { s.menuBarIcon = on; });
    if (on)
      addTray();
    else
      removeTray();
  }
  std::string hostName() override { return stack_.name().name(); }
  // Not quit(): that asks the windows to close first, and ours only hides.
  void quit() override { QApplication::exit(0); }

 private:
  template <class F>
  void withServer(F fn) {
    if (auto s = stack_.server()) fn(*s);
  }
  void notAvailable() {
    model_.write([](AppState& s) { s.setupStatus = texts::kNotAvailable; });
  }

  QtExecutor& mainQ_;
  ServiceStack& stack_;
  AppModel& model_;
  WindowAttention attention_{*this};
  CrtFonts fonts_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QTimer> iconTimer_;
  TimerPtr refreshTimer_;
  std::string iconName_;
  bool noTrayLogged_ = false;
};

void WindowAttention::raise(const PendingPhone&) { app_.showWindow(); }
void WindowAttention::request() {
  if (app_.window()) QApplication::alert(app_.window());
}

}  // namespace

void fillTrayMenu(QMenu& menu, const AppState& s, DesktopOps& ops) {
  menu.clear();
  QString first = texts::kMenuWaiting;
  if (!s.phones.empty()) {
    QStringList names;
    for (auto& n : s.phones) names << q(n);
    first = texts::kMenuLinked + names.join(", ");
  }
  menu.addAction(first)->setEnabled(false);
  if (!s.accessibility) menu.addAction(texts::kMenuNoInput)->setEnabled(false);
  menu.addSeparator();
  QObject::connect(menu.addAction(texts::kMenuShow), &QAction::triggered,
                   [&ops] { ops.showWindow(); });
  QObject::connect(menu.addAction(texts::kMenuShots), &QAction::triggered,
                   [&ops] { ops.openShots(); });
  menu.addSeparator();
  auto* quit = menu.addAction(texts::kMenuQuit);
  quit->setShortcut(QKeySequence("Ctrl+Q"));
  QObject::connect(quit, &QAction::triggered, [&ops] { ops.quit(); });
}

bool showsWindowAtStart(double uptimeSeconds, bool startAtLogin) {
  // A start this soon after boot, with the login item on, is the login item's: stay in the tray.
  constexpr double kLoginWindowSeconds = 180;
  return uptimeSeconds > kLoginWindowSeconds || !startAtLogin;
}

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  return (x && *x) || (w && *w) || (qpa && std::string_view(qpa) == "offscreen");
}

int runDesktop(int& argc, char** argv) {
  const int sigFd = stopSignalFd();
  std::string error;
  const auto socketPath = controlSocketPath(error);
  if (socketPath.empty()) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }
  // A copy already running: bring its window to the front instead of starting a second one.
  std::string answer, why;
  if (askControlSocket(socketPath, "show", answer, why, 3000)) {
    const auto reply = nlohmann::json::parse(answer, nullptr, false);
    if (reply.is_object() && reply.value("ok", false)) {
      std::cout << "Quillo is already running; its window is in front.\n";
      return 0;
    }
    std::cerr << "quillo: already running without a window (stop it first: it runs headless)\n";
    return 1;
  }

  QApplication::setApplicationName("Quillo");
  QApplication::setDesktopFileName("quillo");
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // A state file that exists but cannot be read is never replaced: stop and say why.
  try {
    Store::shared();
  } catch (const StoreError& e) {
    std::cerr << "quillo: " << e.what() << "\n";
    return 1;
  }
  QtExecutor mainQ;
  ServiceStack stack(mainQ, std::vector<std::string>{paths::executable().string()});
  DesktopApp app(mainQ, stack);

  // Read by the control socket's thread, set below once the server exists.
  ServerSlot weakServer;
  auto control = listenControl(
      socketPath, [&weakServer] { return weakServer.lock(); },
      [&mainQ, &app] { mainQ.post([&app] { app.showWindow(); }); }, error);
  if (!control) {
    std::cerr << "quillo: " << error << "\n";
    return 1;
  }

  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (sigFd >= 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(sigFd, QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [sigFd] {
      signalfd_siginfo info{};
      if (read(sigFd, &info, sizeof info) == sizeof info) {
        log(std::string("stopping (") +
            (info.ssi_signo == SIGINT    ? "interrupt"
             : info.ssi_signo == SIGTERM ? "terminate"
                                         : "hang-up") +
            ")");
        QApplication::exit(0);
      }
    });
  }

  app.launch();
  weakServer.set(stack.server());
  const int status = qapp.exec();
  app.saveFrame();
  control.reset();
  stack.stop();
  if (sigFd >= 0) close(sigFd);
  LogQ::shared().flush();
  return status;
}

}  // namespace quillo
