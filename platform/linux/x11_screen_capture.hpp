#pragma once
// The whole X screen (every monitor: the root window) read through MIT-SHM, which is an order of
// magnitude faster than a plain XGetImage, and encoded as PNG at a fast compression level.
#include <memory>
#include <mutex>

#include "platform/shots_platform.hpp"

namespace quillo {

class X11Display;

class X11ScreenCapture final : public ScreenCapture {
 public:
  // display empty: $DISPLAY. The connection is made on first use and again after it was lost.
  explicit X11ScreenCapture(std::string display = {});
  ~X11ScreenCapture() override;
  std::optional<std::vector<uint8_t>> png(std::string& why) override;

  // Rows of RGB bytes, top to bottom: the screen as PNG encodes it.
  struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
  };
  std::optional<Rgb> grab(std::string& why);
  static std::optional<std::vector<uint8_t>> encodePng(const Rgb& image);

 private:
  struct Shm;
  std::string name_;
  std::mutex m_;  // one capture at a time on the one connection
  std::unique_ptr<X11Display> dpy_;
  std::unique_ptr<Shm> shm_;
  bool lost_ = false;
};

}  // namespace quillo
