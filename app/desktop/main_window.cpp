#include "app/desktop/main_window.hpp"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/desktop/texts.hpp"
#include "control/text.hpp"
#include "state/paths.hpp"

namespace quillo {

namespace {

namespace crt {
const QColor red(255, 59, 31), org(255, 138, 26), yel(255, 210, 58), cya(78, 240, 255),
    grn(61, 255, 90), vio(165, 150, 255), wht(242, 242, 255), dim(122, 90, 32), dgrn(26, 90, 36);
}  // namespace crt

constexpr int kBody = 20, kSmall = 17, kPixelTitle = 18, kPixelCode = 12;
constexpr int kBlinkMs = 500;
constexpr int kCopiedMs = 1500;
constexpr int kQRSide = 176, kQRPad = 10;
// Seconds between 2001-01-01 and 1970-01-01: how allowed dates are stored.
constexpr double kRefEpoch = 978307200;

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont crtFont(const QString& family, int px) {
  QFont f(family);
  f.setPixelSize(px);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// A coloured frame around a section, its title set into the top edge.
class Panel final : public QWidget {
 public:
  Panel(const QString& title, QColor color, const QFont& f, QWidget* parent = nullptr)
      : QWidget(parent), title_(title), color_(color), font_(f) {
    const int th = QFontMetrics(font_).height();
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(12, th + 4, 12, 10);
    l->setSpacing(4);
  }
  QVBoxLayout* body() { return static_cast<QVBoxLayout*>(layout()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font_);
    const int mid = fm.height() / 2;
    p.setPen(QPen(color_, 1));
    p.drawRect(QRectF(0.5, mid + 0.5, width() - 1, height() - mid - 1));
    const QRect t(10, 0, fm.horizontalAdvance(title_) + 8, fm.height());
    p.fillRect(t, Qt::black);
    p.setFont(font_);
    p.drawText(t, Qt::AlignCenter, title_);
  }

 private:
  QString title_;
  QColor color_;
  QFont font_;
};

// A bar meter for a percentage; empty when there is none.
class Bars final : public QWidget {
 public:
  Bars(std::optional<int> value, QColor color) : value_(value), color_(color) {
    setFixedSize(12 * 10, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int lit = value_ ? (std::clamp(*value_, 0, 100) + 5) / 10 : 0;
    for (int i = 0; i < 10; ++i) p.fillRect(i * 12, 0, 9, height(), i < lit ? color_ : crt::dgrn);
  }

 private:
  std::optional<int> value_;
  QColor color_;
};

// Thin scan lines and a darkening toward the edges, over everything, never in the way of a click.
// The QR code stays clear of them: striped across, it no longer scans reliably.
class Overlay final : public QWidget {
 public:
  explicit Overlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void keepClear(QWidget* w) { clear_ = w; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    QRegion region = e->region();
    if (clear_ && clear_->isVisible())
      region -= QRect(clear_->mapTo(parentWidget(), QPoint(0, 0)), clear_->size());
    p.setClipRegion(region);
    const QColor line(0, 0, 0, 70);
    for (int y = 0; y < height(); y += 3) p.fillRect(0, y, width(), 1, line);
    QRadialGradient g(rect().center(), std::hypot(width(), height()) / 2);
    g.setColorAt(0.0, QColor(0, 0, 0, 0));
    g.setColorAt(0.6, QColor(0, 0, 0, 0));
    g.setColorAt(1.0, QColor(0, 0, 0, 150));
    p.fillRect(rect(), g);
  }

 private:
  QPointer<QWidget> clear_;
};

QString css(QColor c) { return c.name(QColor::HexRgb); }

}  // namespace

CrtFonts CrtFonts::load() {
  CrtFonts f;
  const auto dir = paths::resourceDir() / "web" / "fonts";
  auto family = [&](const char* file, QString& out) {
    const int id = QFontDatabase::addApplicationFont(q((dir / file).string()));
    if (id < 0) return;
    const auto families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) out = families.first();
  };
  family("p2.woff2", f.pixel);
  family("vt323.woff2", f.term);
  return f;
}

QImage qrModules(const std::string& text) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return {};
  const int n = code->width;
  QImage img(n, n, QImage::Format_RGB32);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      img.setPixel(x, y, (code->data[y * n + x] & 1) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  QRcode_free(code);
  return img;
}

QImage qrImage(const std::string& text) {
  const QImage modules = qrModules(text);
  if (modules.isNull()) return {};
  QImage out(kQRSide + 2 * kQRPad, kQRSide + 2 * kQRPad, QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(QRect(kQRPad, kQRPad, kQRSide, kQRSide),
              modules.scaled(kQRSide, kQRSide, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  return out;
}

QString threeDigits(int n) { return QString::number(std::clamp(n, 0, 999)).rightJustified(3, '0'); }

MainWindow::MainWindow(AppModel& model, DesktopOps& ops, CrtFonts fonts)
    : model_(model), ops_(ops), fonts_(std::move(fonts)) {
  setWindowTitle("Quillo");
  resize(kWidth, kHeight);
  setMinimumSize(kWidth, kMinHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::WindowText, crt::grn);
  pal.setColor(QPalette::Text, crt::grn);
  setPalette(pal);
  setStyleSheet(QString("QScrollArea, QScrollArea > QWidget > QWidget { background: black; }"
                        "QScrollBar:vertical { background: black; width: 8px; }"
                        "QScrollBar::handle:vertical { background: %1; min-height: 30px; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                        "QLineEdit { background: black; color: %2; border: 1px solid %1;"
                        " font-family: '%3'; font-size: %4px; }")
                    .arg(css(crt::dgrn), css(crt::grn), fonts_.term)
                    .arg(kBody));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(16, 14, 16, 14);
  col->setSpacing(12);
  scroll_->setWidget(content);
  outer->addWidget(scroll_);
  overlay_ = new Overlay(this);

  clockTimer_ = new QTimer(this);
  clockTimer_->setInterval(1000);
  connect(clockTimer_, &QTimer::timeout, this, [this] {
    if (clock_) clock_->setText(QTime::currentTime().toString("HH:mm:ss"));
  });
  blinkTimer_ = new QTimer(this);
  blinkTimer_->setInterval(kBlinkMs);
  connect(blinkTimer_, &QTimer::timeout, this, [this] {
    blinkOn_ = !blinkOn_;
    for (QLabel* l : blinking_)
      l->setStyleSheet(QString("color: %1;").arg(blinkOn_ ? css(crt::yel) : "black"));
  });
  copiedTimer_ = new QTimer(this);
  copiedTimer_->setSingleShot(true);
  copiedTimer_->setInterval(kCopiedMs);
  connect(copiedTimer_, &QTimer::timeout, this, [this] {
    copied_ = false;
    render(model_.state());
  });

  using S = const AppState&;
  auto join = [](auto&&... parts) {
    std::string k;
    ((k += parts, k += '\x1f'), ...);
    return k;
  };
  auto num = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("-"); };
  addSection([](S) { return std::string(); }, [this](QVBoxLayout& l, S s) { buildHeader(l, s); });
  addSection(
      [=](S s) {
        std::string names;
        for (auto& n : s.phones) names += n + "\n";
        return join(names, s.cloud, s.phones.empty() ? "" : num(s.rtt));
      },
      [this](QVBoxLayout& l, S s) { buildConnection(l, s); });
  addSection(
      [=](S s) {
        std::string k;
        for (auto& p : s.pending) k += join(p.id, p.name, p.code);
        return k;
      },
      [this](QVBoxLayout& l, S s) { buildPending(l, s); });
  addSection(
      [=](S s) { return join(num(s.volume), s.muted ? "m" : "", s.outputName, num(s.brightness)); },
      [this](QVBoxLayout& l, S s) { buildDeck(l, s); });
  addSection(
      [=, this](S s) {
        std::string k = join(s.pairURL, copied_ ? "c" : "");
        for (auto& d : s.devices) k += join(d.id, d.name, std::to_string(d.added));
        return k;
      },
      [this](QVBoxLayout& l, S s) { buildPair(l, s); });
  addSection(
      [=](S s) {
        return join(s.accessibility ? "a" : "", s.restarting ? "r" : "", s.docsStatus,
                    s.soundLevels ? "s" : "", s.zoomOK ? (*s.zoomOK ? "z" : "n") : "?");
      },
      [this](QVBoxLayout& l, S s) { buildPermissions(l, s); });
  addSection([=](S s) { return join(s.systemShotsDir, s.shotsTarget, s.thumbnailOn ? "t" : ""); },
             [this](QVBoxLayout& l, S s) { buildSnap(l, s); });
  addSection(
      [=](S s) {
        return join(s.cloud, num(s.cloudRTT), s.relayHost, s.setupOpen ? "o" : "",
                    s.setupBusy ? "b" : "", s.setupStatus);
      },
      [this](QVBoxLayout& l, S s) { buildRelay(l, s); });
  addSection([=](S s) { return join(s.startAtLogin ? "l" : "", s.menuBarIcon ? "i" : ""); },
             [this](QVBoxLayout& l, S s) { buildSystem(l, s); });
  addSection([](S s) { return s.lastEvent; }, [this](QVBoxLayout& l, S s) { buildFooter(l, s); });
  col->addStretch(1);

  host_ = upper(ops_.hostName());
  render(model_.state());
  // Coalesced: a burst of model writes redraws once, from the event loop, never from inside a
  // button's own click.
  observer_ = model_.observe([this](const AppState&, const AppState&) {
    QTimer::singleShot(0, this, [this] { render(model_.state()); });
  });
}

MainWindow::~MainWindow() { model_.unobserve(observer_); }

void MainWindow::addSection(std::function<std::string(const AppState&)> key,
                            std::function<void(QVBoxLayout&, const AppState&)> build) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  static_cast<QVBoxLayout*>(scroll_->widget()->layout())->addWidget(box);
  sections_.push_back({box, std::move(key), std::move(build), {}, false});
}

void MainWindow::render(const AppState& s) {
  for (auto& sec : sections_) {
    std::string k = sec.key(s);
    if (sec.built && k == sec.last) continue;
    auto* l = static_cast<QVBoxLayout*>(sec.box->layout());
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();  // the click that led here may still be on its way out of it
      } else if (QLayout* sub = item->layout()) {
        while (QLayoutItem* i = sub->takeAt(0)) {
          if (i->widget()) {
            i->widget()->hide();
            i->widget()->deleteLater();
          }
          delete i;
        }
      }
      delete item;
    }
    sec.build(*l, s);
    sec.box->setVisible(l->count() > 0);
    sec.last = std::move(k);
    sec.built = true;
  }
  updateTimers();
}

void MainWindow::updateTimers() {
  const bool shown = isVisible() && !isMinimized();
  if (shown && !clockTimer_->isActive()) clockTimer_->start();
  if (!shown) clockTimer_->stop();
  if (shown && !blinking_.empty()) {
    if (!blinkTimer_->isActive()) blinkTimer_->start();
  } else {
    blinkTimer_->stop();
  }
}

// -- building blocks --------------------------------------------------------------------------

namespace {

struct Kit {
  const CrtFonts& f;
  QLabel* text(const QString& t, QColor c, int px = kBody, bool wrap = false) const {
    auto* l = new QLabel(t);
    l->setFont(crtFont(f.term, px));
    l->setStyleSheet(QString("color: %1;").arg(css(c)));
    l->setWordWrap(wrap);
    return l;
  }
  QLabel* pixel(const QString& t, QColor c, int px) const {
    auto* l = new QLabel(t);
    l->setFont(crtFont(f.pixel, px));
    l->setStyleSheet(QString("color: %1;").arg(css(c)));
    return l;
  }
  QLabel* note(const char* t) const { return text(t, crt::dim, kSmall, true); }
  // A bracketed text button with a hover highlight.
  QPushButton* hb(const QString& title, QColor c, std::function<void()> action,
                  bool big = false) const {
    auto* b = new QPushButton("[" + title + "]");
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setFont(crtFont(f.term, big ? kBody + 4 : kBody));
    b->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none;"
                             " padding: 0 2px; }"
                             "QPushButton:hover { color: black; background: %1; }")
                         .arg(css(c)));
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    return b;
  }
  // A switch shown as [ON ] or [OFF].
  QPushButton* toggle(bool on, std::function<void(bool)> action) const {
    auto* b = hb(on ? "ON " : "OFF", on ? crt::grn : crt::dim, [on, action] { action(!on); });
    b->setText(on ? texts::kOn : texts::kOff);
    return b;
  }
  // A key text with an optional small line under it, and content on the right.
  QHBoxLayout* row(const QString& k, QColor kc, const QString& sub,
                   std::initializer_list<QWidget*> right) const {
    auto* h = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(text(k, kc));
    if (!sub.isEmpty()) left->addWidget(text(sub, crt::dim, kSmall, true));
    h->addLayout(left, 1);
    for (QWidget* w : right)
      if (w) h->addWidget(w, 0, Qt::AlignRight | Qt::AlignVCenter);
    return h;
  }
};

// Layouts nested in a section are unwrapped into widgets, so a rebuild can drop them as one.
QWidget* wrap(QLayout* l) {
  auto* w = new QWidget;
  l->setContentsMargins(0, 0, 0, 0);
  w->setLayout(l);
  return w;
}

}  // namespace

void MainWindow::buildHeader(QVBoxLayout& l, const AppState&) {
  Kit k{fonts_};
  auto* top = new QHBoxLayout;
  auto* title = k.pixel(QString(texts::kTitle) + texts::kTitleExt, crt::grn, kPixelTitle);
  auto* glow = new QGraphicsDropShadowEffect(title);
  glow->setOffset(0, 0);
  glow->setBlurRadius(14);
  glow->setColor(crt::grn);
  title->setGraphicsEffect(glow);
  top->addWidget(title);
  top->addStretch(1);
  top->addWidget(k.text(texts::kHost + q(host_), crt::cya));
  l.addWidget(wrap(top));
  auto* under = new QHBoxLayout;
  auto* stripes = new QLabel;
  QImage img(200, 6, QImage::Format_RGB32);
  img.fill(Qt::black);
  for (int x = 0; x < img.width(); ++x)
    if ((x / 4) % 2 == 0)
      for (int y = 0; y < img.height(); ++y) img.setPixel(x, y, crt::org.rgb());
  stripes->setPixmap(QPixmap::fromImage(img));
  under->addWidget(stripes, 1);
  clock_ = k.text(QTime::currentTime().toString("HH:mm:ss"), crt::org);
  under->addWidget(clock_);
  l.addWidget(wrap(under));
}

void MainWindow::buildConnection(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  if (!s.phones.empty()) {
    QStringList names;
    for (auto& n : s.phones) names << q(n);
    QString line = texts::kLinkedWith + names.join(" + ");
    if (s.rtt) line += "  " + threeDigits(*s.rtt) + "MS";
    l.addWidget(k.text(line, crt::grn, kBody + 2));
    return;
  }
  if (s.cloud == "CONNECTED") {
    l.addWidget(k.text(texts::kWaiting, crt::yel, kBody + 2));
    l.addWidget(k.note(texts::kWaitingHint));
    return;
  }
  l.addWidget(
      k.text(s.cloud == "OFFLINE" ? texts::kOffline : texts::kConnecting, crt::red, kBody + 2));
  l.addWidget(k.note(texts::kNeedInternet));
}

void MainWindow::buildPending(QVBoxLayout& l, const AppState& s) {
  blinking_.clear();
  if (s.pending.empty()) return;
  Kit k{fonts_};
  auto* panel = new Panel(texts::kPendingPanel, crt::yel, crtFont(fonts_.term, kBody));
  for (const auto& p : s.pending) {
    auto* name = k.text(q(p.name), crt::yel);
    blinking_.push_back(name);
    auto* code = k.pixel(texts::kCode + q(p.code), crt::wht, kPixelCode);
    const std::string dev = p.id;
    auto* h = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(name);
    left->addWidget(code);
    h->addLayout(left, 1);
    h->addWidget(k.hb(texts::kAllow, crt::grn, [this, dev] { ops_.allow(dev); }));
    h->addWidget(k.hb(texts::kBlock, crt::red, [this, dev] { ops_.block(dev); }));
    panel->body()->addWidget(wrap(h));
  }
  panel->body()->addWidget(k.note(texts::kPendingNote));
  l.addWidget(panel);
}

void MainWindow::buildDeck(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kDeckPanel, crt::org, crtFont(fonts_.term, kBody));
  const QString vol = s.muted ? texts::kMute : s.volume ? threeDigits(*s.volume) : texts::kNA;
  panel->body()->addWidget(
      wrap(k.row(texts::kVol, crt::org, texts::kOut + q(s.outputName),
                 {k.text(vol, crt::wht), new Bars(s.muted ? std::nullopt : s.volume, crt::org)})));
  const QString bri = s.brightness ? threeDigits(*s.brightness) : texts::kNA;
  panel->body()->addWidget(wrap(
      k.row(texts::kBri, crt::org, {}, {k.text(bri, crt::wht), new Bars(s.brightness, crt::yel)})));
  l.addWidget(panel);
}

void MainWindow::buildPair(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kPairPanel, crt::cya, crtFont(fonts_.term, kBody));
  auto* body = panel->body();
  auto* qr = new QLabel;
  qr->setObjectName("qr");
  const QImage img = qrImage(s.pairURL);
  if (!img.isNull()) qr->setPixmap(QPixmap::fromImage(img));
  qr->setFixedSize(kQRSide + 2 * kQRPad, kQRSide + 2 * kQRPad);
  static_cast<Overlay*>(overlay_)->keepClear(qr);
  body->addWidget(qr, 0, Qt::AlignHCenter);
  for (const char* step : {texts::kStep1, texts::kStep2, texts::kStep3})
    body->addWidget(k.text(step, crt::wht));
  body->addWidget(k.note(texts::kPairNote));
  auto* link = new QLineEdit(q(s.pairURL));
  link->setObjectName("pairLink");
  link->setReadOnly(true);
  link->setCursorPosition(0);
  body->addWidget(link);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(
      k.hb(copied_ ? texts::kCopied : texts::kCopyLink, crt::cya, [this] { copyLink(); }));
  buttons->addWidget(k.hb(texts::kNewKey, crt::red, [this] { ops_.newKey(); }));
  buttons->addStretch(1);
  body->addWidget(wrap(buttons));
  body->addWidget(k.note(texts::kKeyNote));

  auto* allowed = new Panel(texts::kAllowedPanel, crt::grn, crtFont(fonts_.term, kBody));
  if (s.devices.empty()) allowed->body()->addWidget(k.text(texts::kNoneYet, crt::dim));
  for (const auto& d : s.devices) {
    const std::string tail = d.id.size() > 4 ? d.id.substr(d.id.size() - 4) : d.id;
    const auto when = QDateTime::fromSecsSinceEpoch(qint64(d.added + kRefEpoch));
    const QString date = QLocale().toString(when.date(), QLocale::ShortFormat) + " " +
                         QLocale().toString(when.time(), QLocale::ShortFormat);
    const std::string dev = d.id;
    allowed->body()->addWidget(
        wrap(k.row(q(upper(d.name) + " · " + upper(tail)), crt::grn, texts::kAllowedOn + date,
                   {k.hb(texts::kRemove, crt::red, [this, dev] { ops_.forget(dev); })})));
  }
  allowed->body()->addWidget(k.note(texts::kAllowedNote));
  body->addWidget(allowed);
  l.addWidget(panel);
}

void MainWindow::buildPermissions(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kPermPanel, crt::vio, crtFont(fonts_.term, kBody));
  auto ok = [&]() -> QWidget* { return k.text(texts::kOK, crt::grn); };
  QWidget* ax = s.accessibility ? ok()
                : s.restarting
                    ? static_cast<QWidget*>(k.text(texts::kRestarting, crt::yel))
                    : k.hb(texts::kTurnOn, crt::yel, [this] { ops_.askAccessibility(); });
  panel->body()->addWidget(
      wrap(k.row(texts::kAccessibility, crt::vio, texts::kAccessibilitySub, {ax})));
  QWidget* docs = s.docsStatus == "OK"
                      ? ok()
                      : k.hb(s.docsStatus == "MISSING" ? texts::kCreate : texts::kAllow, crt::yel,
                             [this] { ops_.askDocuments(); });
  panel->body()->addWidget(wrap(k.row(texts::kDocuments, crt::vio, texts::kDocumentsSub, {docs})));
  QWidget* sound =
      s.soundLevels ? ok() : k.hb(texts::kAllow, crt::yel, [this] { ops_.askSoundLevels(); });
  panel->body()->addWidget(
      wrap(k.row(texts::kSoundLevels, crt::vio, texts::kSoundLevelsSub, {sound})));
  const bool zoom = s.zoomOK.value_or(false);
  QWidget* mag =
      zoom ? ok() : k.hb(texts::kSetUp, crt::yel, [this] { ops_.openMagnifierSettings(); });
  panel->body()->addWidget(wrap(k.row(texts::kMagnifier, crt::vio, texts::kMagnifierSub, {mag})));
  if (!zoom) panel->body()->addWidget(k.note(texts::kMagnifierHint));
  panel->body()->addWidget(k.note(texts::kPermNote));
  l.addWidget(panel);
}

void MainWindow::buildSnap(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kSnapPanel, crt::yel, crtFont(fonts_.term, kBody));
  const QString where = s.shotsTarget == "clipboard" ? texts::kClipboard : q(s.systemShotsDir);
  panel->body()->addWidget(
      wrap(k.row(texts::kSavesTo, crt::yel, where,
                 {k.hb(texts::kChange, crt::cya, [this] { ops_.chooseFolder(); }),
                  k.hb(texts::kOpen, crt::cya, [this] { ops_.openShots(); })})));
  panel->body()->addWidget(
      wrap(k.row(texts::kThumbnail, crt::yel, s.thumbnailOn ? texts::kThumbOn : texts::kThumbOff,
                 {k.toggle(s.thumbnailOn, [this](bool on) { ops_.setThumbnail(on); })})));
  l.addWidget(panel);
}

void MainWindow::buildRelay(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kRelayPanel, crt::vio, crtFont(fonts_.term, kBody));
  auto* body = panel->body();
  const bool connected = s.cloud == "CONNECTED";
  QString state = connected ? QString(texts::kConnected) : QString(texts::kOfflineShort);
  if (connected && s.cloudRTT) state += " " + threeDigits(*s.cloudRTT) + "MS";
  body->addWidget(k.text(state, connected ? crt::grn : crt::red));
  const bool shared = s.relayHost == kDefaultRelayHost;
  body->addWidget(k.text(
      shared ? QString(texts::kSharedRelay) : QString(texts::kOwnRelay) + " " + q(s.relayHost),
      crt::wht));
  body->addWidget(k.note(shared ? texts::kSharedNote : texts::kOwnNote));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(k.hb(texts::kMyOwn, crt::cya,
                          [this] { model_.write([](AppState& st) { st.setupOpen = true; }); }));
  if (!shared)
    buttons->addWidget(k.hb(texts::kUseShared, crt::cya, [this] { ops_.useSharedRelay(); }));
  buttons->addStretch(1);
  body->addWidget(wrap(buttons));
  if (s.setupOpen) {
    body->addWidget(wrap(k.row(texts::kSetup1, crt::wht, texts::kSetup1Sub,
                               {k.hb(texts::kSignUp, crt::cya, [this] { ops_.openSignUp(); })})));
    body->addWidget(wrap(k.row(texts::kSetup2, crt::wht, texts::kSetup2Sub,
                               {k.hb(texts::kMakeKey, crt::cya, [this] { ops_.openMakeKey(); })})));
    auto* key = new QLineEdit(q(relayKey_));
    key->setObjectName("relayKey");
    key->setEchoMode(QLineEdit::Password);
    connect(key, &QLineEdit::textChanged, this,
            [this](const QString& t) { relayKey_ = t.toStdString(); });
    body->addWidget(wrap(
        k.row(texts::kSetup3, crt::wht, {},
              {key, k.hb(texts::kSetUp, crt::grn, [this] { ops_.makeOwnRelay(relayKey_); })})));
    body->addWidget(k.note(texts::kKeyUse));
    auto* addr = new QLineEdit(q(relayAddr_));
    addr->setObjectName("relayAddr");
    addr->setPlaceholderText(texts::kAddressPlaceholder);
    connect(addr, &QLineEdit::textChanged, this,
            [this](const QString& t) { relayAddr_ = t.toStdString(); });
    body->addWidget(k.text(texts::kHaveOne, crt::wht));
    auto* use = new QHBoxLayout;
    use->addWidget(addr, 1);
    use->addWidget(k.hb(texts::kUse, crt::grn, [this] { ops_.useAddress(relayAddr_); }));
    body->addWidget(wrap(use));
    if (!s.setupStatus.empty()) body->addWidget(k.text(q(s.setupStatus), crt::yel, kBody, true));
    body->addWidget(k.hb(texts::kClose, crt::dim,
                         [this] { model_.write([](AppState& st) { st.setupOpen = false; }); }),
                    0, Qt::AlignLeft);
  }
  l.addWidget(panel);
}

void MainWindow::buildSystem(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  auto* panel = new Panel(texts::kSystemPanel, crt::grn, crtFont(fonts_.term, kBody));
  panel->body()->addWidget(
      wrap(k.row(texts::kStartAtLogin, crt::grn, texts::kStartAtLoginSub,
                 {k.toggle(s.startAtLogin, [this](bool on) { ops_.setLogin(on); })})));
  panel->body()->addWidget(
      wrap(k.row(texts::kTrayIcon, crt::grn, {},
                 {k.toggle(s.menuBarIcon, [this](bool on) { ops_.setTrayIcon(on); })})));
  l.addWidget(panel);
}

void MainWindow::buildFooter(QVBoxLayout& l, const AppState& s) {
  Kit k{fonts_};
  l.addWidget(k.text(texts::kPrompt + q(s.lastEvent), crt::grn));
  l.addWidget(k.note(texts::kClosingNote));
}

void MainWindow::copyLink() {
  auto* clip = QGuiApplication::clipboard();
  clip->clear();
  clip->setText(q(model_.state().pairURL));
  copied_ = true;
  copiedTimer_->start();
  QTimer::singleShot(0, this, [this] { render(model_.state()); });
}

// -- window behaviour -------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing never ends the service: the tray (or the taskbar, without a tray) brings it back.
  e->ignore();
  saveFrame();
  if (closeMinimises_)
    showMinimized();
  else
    hide();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  overlay_->setGeometry(rect());
  overlay_->raise();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  overlay_->raise();
  updateTimers();
}

void MainWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  updateTimers();
}

void MainWindow::restoreFrame() {
  QFile f(frameFile_);
  if (!frameFile_.isEmpty() && f.open(QIODevice::ReadOnly) && restoreGeometry(f.readAll())) return;
  resize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::saveFrame() const {
  if (frameFile_.isEmpty()) return;
  QFile f(frameFile_);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(saveGeometry());
}

}  // namespace quillo
