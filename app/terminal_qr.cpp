#include "app/terminal_qr.hpp"

#include <qrencode.h>

#include <memory>

namespace quillo {

std::string terminalQR(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
  if (!qr) return {};
  const int quiet = 2;
  const int w = qr->width;
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= w) return false;
    return (qr->data[y * w + x] & 1) != 0;
  };
  // Light modules are drawn as full blocks so the code reads on dark terminal themes too.
  std::string out;
  for (int y = -quiet; y < w + quiet; y += 2) {
    for (int x = -quiet; x < w + quiet; ++x) {
      bool top = dark(x, y), bottom = dark(x, y + 1);
      if (top && bottom)
        out += " ";
      else if (top)
        out += "\u2584";  // lower half light
      else if (bottom)
        out += "\u2580";  // upper half light
      else
        out += "\u2588";
    }
    out += "\n";
  }
  return out;
}

}  // namespace quillo
