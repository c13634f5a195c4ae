#pragma once
// The main window: the app model drawn as an old green-screen terminal, with the buttons that
// act on the service. It redraws a section only when what that section shows has changed.
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_model.hpp"
#include "app/desktop/desktop_ops.hpp"

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace quillo {

// The two window fonts' family names (a fallback family when a file could not be loaded).
struct CrtFonts {
  QString pixel = "monospace";  // title and codes
  QString term = "monospace";   // everything else
  // Loads both from the resource folder's web fonts.
  static CrtFonts load();
};

// The pairing QR code (level M), one pixel per module, black on white; null when text does not
// fit a QR code.
QImage qrModules(const std::string& text);
// The QR code as the window shows it: scaled without smoothing to 176x176 on white, 10 px padding.
QImage qrImage(const std::string& text);

// "042": numbers in the window are three digits.
QString threeDigits(int n);

class MainWindow final : public QWidget {
 public:
  static constexpr int kWidth = 460, kHeight = 780, kMinHeight = 520;

  MainWindow(AppModel& model, DesktopOps& ops, CrtFonts fonts = {});
  ~MainWindow() override;

  // Where no tray exists the window is the app's face: closing it minimises instead of hiding.
  void setCloseMinimises(bool on) { closeMinimises_ = on; }
  // Saves and restores the window's frame under this file (none: not kept).
  void setFrameFile(QString path) { frameFile_ = std::move(path); }
  void restoreFrame();
  void saveFrame() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  struct Section {
    QWidget* box;
    std::function<std::string(const AppState&)> key;
    std::function<void(QVBoxLayout&, const AppState&)> build;
    std::string last;
    bool built = false;
  };
  void render(const AppState& s);
  void addSection(std::function<std::string(const AppState&)> key,
                  std::function<void(QVBoxLayout&, const AppState&)> build);
  void buildHeader(QVBoxLayout& l, const AppState& s);
  void buildConnection(QVBoxLayout& l, const AppState& s);
  void buildPending(QVBoxLayout& l, const AppState& s);
  void buildDeck(QVBoxLayout& l, const AppState& s);
  void buildPair(QVBoxLayout& l, const AppState& s);
  void buildPermissions(QVBoxLayout& l, const AppState& s);
  void buildSnap(QVBoxLayout& l, const AppState& s);
  void buildRelay(QVBoxLayout& l, const AppState& s);
  void buildSystem(QVBoxLayout& l, const AppState& s);
  void buildFooter(QVBoxLayout& l, const AppState& s);
  void copyLink();
  void updateTimers();

  AppModel& model_;
  DesktopOps& ops_;
  CrtFonts fonts_;
  int observer_ = 0;
  std::vector<Section> sections_;
  QScrollArea* scroll_ = nullptr;
  QWidget* overlay_ = nullptr;
  QLabel* clock_ = nullptr;
  QTimer* clockTimer_ = nullptr;
  QTimer* blinkTimer_ = nullptr;
  std::vector<QLabel*> blinking_;  // rebuilt with the pending panel
  bool blinkOn_ = true;
  bool copied_ = false;
  QTimer* copiedTimer_ = nullptr;
  std::string relayKey_, relayAddr_;
  std::string host_;
  bool closeMinimises_ = false;
  QString frameFile_;
};

}  // namespace quillo
