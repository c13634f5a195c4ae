// The window, the tray menu and the icon frames against a recording stand-in for the service, on
// Qt's offscreen platform.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app_model.hpp"
#include "app/desktop/crawler.hpp"
#include "app/desktop/desktop_app.hpp"
#include "app/desktop/main_window.hpp"
#include "app/desktop/qt_executor.hpp"
#include "platform/fake/no_login_item.hpp"

using namespace quillo;

namespace {

struct RecordingOps final : DesktopOps {
  QStringList calls;
  void note(const QString& c) { calls << c; }
  void allow(const std::string& d) override { note("allow " + QString::fromStdString(d)); }
  void block(const std::string& d) override { note("block " + QString::fromStdString(d)); }
  void forget(const std::string& d) override { note("forget " + QString::fromStdString(d)); }
  void newKey() override { note("newKey"); }
  void askAccessibility() override { note("askAccessibility"); }
  void askDocuments() override { note("askDocuments"); }
  void askSoundLevels() override { note("askSoundLevels"); }
  void openMagnifierSettings() override { note("openMagnifierSettings"); }
  void chooseFolder() override { note("chooseFolder"); }
  void openShots() override { note("openShots"); }
  void setThumbnail(bool on) override { note(on ? "thumbnail on" : "thumbnail off"); }
  void useSharedRelay() override { note("useSharedRelay"); }
  void openSignUp() override { note("openSignUp"); }
  void openMakeKey() override { note("openMakeKey"); }
  void makeOwnRelay(const std::string& t) override {
    note("makeOwnRelay " + QString::fromStdString(t));
  }
  void useAddress(const std::string& a) override {
    note("useAddress " + QString::fromStdString(a));
  }
  void setLogin(bool on) override { note(on ? "login on" : "login off"); }
  void setTrayIcon(bool on) override { note(on ? "tray on" : "tray off"); }
  std::string hostName() override { return "deskbox"; }
  void showWindow() override { note("showWindow"); }
  void quit() override { note("quit"); }
};

const PendingPhone kPixel{"devpixel0123456789", "PIXEL 8", "0042", {}};
const Store::Device kOld{"oldphone0000abcd", "Old Phone", 700000000};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QtExecutor> mainQ;
  NoLoginItem login;
  std::unique_ptr<AppModel> model;
  RecordingOps ops;
  std::unique_ptr<MainWindow> window;

  // A model change redraws from the event loop, and new widgets show from there too.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void set(std::function<void(AppState&)> change) {
    model->write(std::move(change));
    settle();
  }
  QList<QPushButton*> buttons(const QString& text) {
    QList<QPushButton*> out;
    for (auto* b : window->findChildren<QPushButton*>())
      if (b->isVisibleTo(window.get()) && b->text() == text) out << b;
    return out;
  }
  void click(const QString& text, int index = 0) {
    auto found = buttons(text);
    QVERIFY2(found.size() > index, qPrintable("no button " + text));
    QTest::mouseClick(found[index], Qt::LeftButton);
    settle();
  }
  // The texts of every visible label, one per line.
  QString shown() {
    QStringList out;
    for (auto* l : window->findChildren<QLabel*>())
      if (l->isVisibleTo(window.get()) && !l->text().isEmpty()) out << l->text();
    return out.join("\n");
  }

 private slots:
  void init() {
    mainQ = std::make_unique<QtExecutor>();
    model = std::make_unique<AppModel>(*mainQ, login);
    ops.calls.clear();
    window = std::make_unique<MainWindow>(*model, ops);
    window->show();
    settle();
  }
  void cleanup() {
    window.reset();
    model.reset();
    mainQ.reset();
  }

  void firstMomentsShowTheInitialModel() {
    QCOMPARE(window->size(), QSize(MainWindow::kWidth, MainWindow::kHeight));
    QCOMPARE(window->minimumSize(), QSize(MainWindow::kWidth, MainWindow::kMinHeight));
    const QString s = shown();
    QVERIFY(s.contains("● CONNECTING…"));
    QVERIFY(s.contains("> BOOT OK"));
    QVERIFY(s.contains("[HOST]-DESKBOX"));
    QVERIFY(s.contains("NONE YET"));
    QVERIFY(buttons("[BLOCK]").isEmpty());
  }

  void connectionLine_data() {
    QTest::addColumn<QString>("cloud");
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<int>("rtt");  // -1: unknown
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("hint");
    QTest::newRow("waiting") << "CONNECTED" << QStringList{} << -1 << "● WAITING FOR UR PHONE"
                             << "Scan the code below.";
    QTest::newRow("offline") << "OFFLINE" << QStringList{} << -1 << "● NO INTERNET ON THIS COMPUTER"
                             << "It retries on its own.";
    QTest::newRow("connecting") << "CONNECTING" << QStringList{} << -1 << "● CONNECTING…"
                                << "It retries on its own.";
    QTest::newRow("linked, rtt known")
        << "CONNECTED" << QStringList{"A", "B"} << 42 << "LINKED W/ A + B  042MS"
        << "";
    QTest::newRow("linked while the relay is down")
        << "OFFLINE" << QStringList{"A"} << -1 << "LINKED W/ A"
        << "";
  }
  void connectionLine() {
    QFETCH(QString, cloud);
    QFETCH(QStringList, phones);
    QFETCH(int, rtt);
    QFETCH(QString, line);
    QFETCH(QString, hint);
    set([&](AppState& s) {
      s.cloud = cloud.toStdString();
      s.phones.clear();
      for (auto& p : phones) s.phones.push_back(p.toStdString());
      s.rtt = rtt < 0 ? std::nullopt : std::optional<int>(rtt);
    });
    const QStringList lines = shown().split("\n");
    QVERIFY2(lines.contains(line), qPrintable(shown()));
    if (!hint.isEmpty()) QVERIFY(shown().contains(hint));
    if (!phones.isEmpty()) QVERIFY(!shown().contains("WAITING FOR UR PHONE"));
  }

  void deckReadings_data() {
    QTest::addColumn<int>("volume");  // -1: unknown
    QTest::addColumn<bool>("muted");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("vol");
    QTest::addColumn<QString>("bri");
    QTest::newRow("three digits") << 7 << false << 100 << "007"
                                  << "100";
    QTest::newRow("unknown") << -1 << false << -1 << "N/A"
                             << "N/A";
    QTest::newRow("muted wins over the number") << 55 << true << 0 << "MUTE"
                                                << "000";
  }
  void deckReadings() {
    QFETCH(int, volume);
    QFETCH(bool, muted);
    QFETCH(int, brightness);
    QFETCH(QString, vol);
    QFETCH(QString, bri);
    set([&](AppState& s) {
      s.volume = volume < 0 ? std::nullopt : std::optional<int>(volume);
      s.muted = muted;
      s.brightness = brightness < 0 ? std::nullopt : std::optional<int>(brightness);
      s.outputName = "Speakers";
    });
    const QStringList lines = shown().split("\n");
    QVERIFY2(lines.contains(vol) && lines.contains(bri), qPrintable(shown()));
    QVERIFY(lines.contains("OUT: Speakers"));
  }

  void pendingPanelComesAndGoesAndItsButtonsDecide() {
    set([](AppState& s) { s.pending = {kPixel}; });
    QVERIFY(shown().contains("PIXEL 8"));
    QVERIFY(shown().contains("CODE 0042"));
    click("[ALLOW]");
    click("[BLOCK]");
    QCOMPARE(ops.calls, (QStringList{"allow devpixel0123456789", "block devpixel0123456789"}));
    set([](AppState& s) { s.pending.clear(); });
    QVERIFY(buttons("[BLOCK]").isEmpty());
    QVERIFY(!shown().contains("PIXEL 8"));
  }

  void allowedPhonesAndTheirRemoval() {
    set([](AppState& s) { s.devices = {kOld}; });
    QVERIFY2(shown().contains("OLD PHONE · ABCD"), qPrintable(shown()));
    QVERIFY(shown().contains("allowed "));
    QVERIFY(!shown().contains("NONE YET"));
    click("[REMOVE]");
    QCOMPARE(ops.calls, QStringList{"forget oldphone0000abcd"});
  }

  void pairingButtons() {
    set([](AppState& s) { s.pairURL = "https://relay.example/?r=room&k=key"; });
    QCOMPARE(window->findChild<QLineEdit*>("pairLink")->text(),
             QString("https://relay.example/?r=room&k=key"));
    QGuiApplication::clipboard()->setText("something else");
    click("[COPY LINK]");
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("https://relay.example/?r=room&k=key"));
    QCOMPARE(buttons("[COPIED]").size(), 1);
    // "COPIED" goes back after a moment (1.5 s); wait with a deadline, not a fixed sleep.
    QTRY_COMPARE_WITH_TIMEOUT(buttons("[COPY LINK]").size(), 1, 5000);
    click("[NEW KEY]");
    QCOMPARE(ops.calls, QStringList{"newKey"});
  }

  void qrCodeDecodesToThePairingAddress() {
    const std::string url =
        "https://relay.quillo.app/?r=AbCdEfGhJkMnPqRsTuVwXyZ234567892&k="
        "abcdefghijkmnopqrstuvw";
    const QImage img = qrImage(url);
    QCOMPARE(img.size(), QSize(196, 196));
    QCOMPARE(img.pixelColor(3, 3), QColor(Qt::white));  // the padding
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    QVERIFY(img.save(file));
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", file});
    QVERIFY2(zbar.waitForFinished(15000), "zbarimg (zbar-tools) did not run");
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(),
             QString::fromStdString(url));
  }

  void permissionRows() {
    set([](AppState& s) {
      s.accessibility = false;
      s.docsStatus = "MISSING";
      s.soundLevels = true;
      s.zoomOK.reset();
    });
    click("[TURN ON]");
    click("[CREATE]");
    click("[SET UP]");
    QCOMPARE(ops.calls, (QStringList{"askAccessibility", "askDocuments", "openMagnifierSettings"}));
    set([](AppState& s) { s.docsStatus = "BLOCKED"; });
    ops.calls.clear();
    click("[ALLOW]");
    QCOMPARE(ops.calls, QStringList{"askDocuments"});
    set([](AppState& s) {
      s.accessibility = true;
      s.docsStatus = "OK";
      s.zoomOK = true;
    });
    QCOMPARE(shown().split("\n").count("[OK]"), 4);
    QVERIFY(buttons("[TURN ON]").isEmpty());
  }

  void switchesAndFolderButtons() {
    set([](AppState& s) {
      s.startAtLogin = false;
      s.menuBarIcon = true;
      s.thumbnailOn = true;
      s.systemShotsDir = "~/Pictures/Screenshots";
    });
    QVERIFY(shown().contains("~/Pictures/Screenshots"));
    QVERIFY(shown().contains("on: the file lands ~5 s after the shot"));
    // The three switches top to bottom: thumbnail (on), start at login (off), tray icon (on).
    click("[ON ]", 0);
    click("[OFF]", 0);
    click("[ON ]", 1);
    click("[CHANGE]");
    click("[OPEN]");
    QCOMPARE(ops.calls,
             (QStringList{"thumbnail off", "login on", "tray off", "chooseFolder", "openShots"}));
    set([](AppState& s) { s.shotsTarget = "clipboard"; });
    QVERIFY(shown().contains("the clipboard"));
  }

  void relayPanel() {
    QVERIFY(shown().contains("SHARED RELAY"));
    QVERIFY(buttons("[USE SHARED]").isEmpty());
    click("[MY OWN…]");
    QVERIFY(model->state().setupOpen);
    window->findChild<QLineEdit*>("relayKey")->setText("tok");
    click("[SET UP]", 1);  // the first is the magnifier's, above
    window->findChild<QLineEdit*>("relayAddr")->setText("r.example.dev");
    click("[USE]");
    QCOMPARE(ops.calls, (QStringList{"makeOwnRelay tok", "useAddress r.example.dev"}));
    click("[CLOSE]");
    QVERIFY(!model->state().setupOpen);
    set([](AppState& s) {
      s.relayHost = "mine.example.dev";
      s.cloud = "CONNECTED";
      s.cloudRTT = 9;
    });
    QVERIFY(shown().contains("YOUR OWN RELAY mine.example.dev"));
    QVERIFY(shown().split("\n").contains("CONNECTED 009MS"));
    click("[USE SHARED]");
    QCOMPARE(ops.calls.last(), QString("useSharedRelay"));
  }

  void aChangeRedrawsOnlyTheSectionThatShowsIt() {
    set([](AppState& s) {
      s.pending = {kPixel};
      s.setupOpen = true;
    });
    QPointer<QPushButton> allow = buttons("[ALLOW]").first();
    QPointer<QLineEdit> key = window->findChild<QLineEdit*>("relayKey");
    key->setFocus();
    key->setText("half-typ");
    set([](AppState& s) { s.volume = 10; });
    model->write([](AppState& s) { s.volume = 10; });  // the same value again: nothing to do
    settle();
    // The same widgets, not new ones: focus, hover and half-typed text survive.
    QVERIFY(allow && buttons("[ALLOW]").first() == allow.data());
    QVERIFY(key && window->findChild<QLineEdit*>("relayKey") == key.data());
    QCOMPARE(key->text(), QString("half-typ"));
    QVERIFY(shown().split("\n").contains("010"));
  }

  void footerShowsTheLastEvent() {
    model->event("phone linked: pixel");
    settle();
    QVERIFY(shown().split("\n").contains("> PHONE LINKED: PIXEL"));
  }

  void trayMenu_data() {
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QStringList>("items");
    const QStringList tail{"", "Show Quillo", "Open Screenshots Folder", "", "Quit Quillo"};
    QTest::newRow("nobody") << QStringList{} << true
                            << QStringList{"Waiting for your phone"} + tail;
    QTest::newRow("A and B, no input")
        << QStringList{"A", "B"} << false
        << QStringList{"Linked: A, B", "Accessibility is off"} + tail;
  }
  void trayMenu() {
    QFETCH(QStringList, phones);
    QFETCH(bool, input);
    QFETCH(QStringList, items);
    AppState s;
    for (auto& p : phones) s.phones.push_back(p.toStdString());
    s.accessibility = input;
    QMenu menu;
    fillTrayMenu(menu, s, ops);
    fillTrayMenu(menu, s, ops);  // rebuilt on every opening: nothing piles up
    QStringList texts;
    for (auto* a : menu.actions()) texts << a->text();
    QCOMPARE(texts, items);
    QVERIFY(!menu.actions().first()->isEnabled());
    menu.actions()[texts.indexOf("Show Quillo")]->trigger();
    menu.actions()[texts.indexOf("Quit Quillo")]->trigger();
    QCOMPARE(ops.calls, (QStringList{"showWindow", "quit"}));
  }

  void iconFrames_data() {
    QTest::addColumn<double>("wall");  // seconds; a tick is 1/3.3 s
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<double>("since");  // seconds since the last move; -1: never moved
    QTest::addColumn<QString>("frame");
    const double t = 1 / 3.3;
    QTest::newRow("nobody") << 1000 * t + 0.01 << false << false << -1.0 << "idle";
    QTest::newRow("nobody, moved") << 1001 * t + 0.01 << false << false << 0.1 << "idle";
    QTest::newRow("pending, tick 4n") << 1000 * t + 0.01 << false << true << -1.0 << "blink";
    QTest::newRow("pending, tick 4n+1") << 1001 * t + 0.01 << false << true << -1.0 << "idle";
    QTest::newRow("pending, tick 4n+2") << 1002 * t + 0.01 << false << true << -1.0 << "idle";
    QTest::newRow("pending, tick 4n+3") << 1003 * t + 0.01 << false << true << -1.0 << "idle";
    QTest::newRow("moving, even tick") << 1000 * t + 0.01 << true << false << 0.5 << "latched0";
    QTest::newRow("moving, odd tick") << 1001 * t + 0.01 << true << false << 0.5 << "latched1";
    QTest::newRow("moving, pending too") << 1001 * t + 0.01 << true << true << 1.19 << "latched1";
    QTest::newRow("rests 1.2 s after") << 1001 * t + 0.01 << true << false << 1.2 << "latched0";
    QTest::newRow("linked, never moved") << 1001 * t + 0.01 << true << false << -1.0 << "latched0";
  }
  void iconFrames() {
    QFETCH(double, wall);
    QFETCH(bool, linked);
    QFETCH(bool, pending);
    QFETCH(double, since);
    QFETCH(QString, frame);
    const auto s = since < 0 ? std::nullopt : std::optional<double>(since);
    QCOMPARE(QString::fromUtf8(crawler::pick(wall, linked, pending, s).data()), frame);
  }

  void windowAtStart_data() {
    QTest::addColumn<double>("uptime");
    QTest::addColumn<bool>("startAtLogin");
    QTest::addColumn<bool>("shows");
    QTest::newRow("login item just after boot") << 42.0 << true << false;
    QTest::newRow("by hand just after boot") << 42.0 << false << true;
    QTest::newRow("login item, later (a new session)") << 181.0 << true << true;
  }
  void windowAtStart() {
    QFETCH(double, uptime);
    QFETCH(bool, startAtLogin);
    QFETCH(bool, shows);
    QCOMPARE(showsWindowAtStart(uptime, startAtLogin), shows);
  }

  void iconPixelsFollowTheRows() {
    // Blink differs from idle only in row 6; each frame keeps its size and crisp pixels at 2x.
    for (int y = 0; y < 18; ++y) QCOMPARE(crawler::idle[y] == crawler::blink[y], y != 5);
    const QImage img = crawler::image(crawler::latched[1], Qt::white, 2);
    QCOMPARE(img.size(), QSize(36, 36));
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 36; ++x)
        QCOMPARE(qAlpha(img.pixel(x, y)) != 0, crawler::latched[1][y / 2][x / 2] == '#');
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
