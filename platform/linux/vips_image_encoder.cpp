#include "platform/linux/vips_image_encoder.hpp"

#include <vips/vips.h>

#include <mutex>

#include "state/log.hpp"

namespace quillo {

namespace {
struct Unref {
  void operator()(VipsImage* i) const { g_object_unref(i); }
};
using Image = std::unique_ptr<VipsImage, Unref>;
}  // namespace

VipsImageEncoder::VipsImageEncoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quillo")) log("vips: cannot start: " + std::string(vips_error_buffer()));
    // No operation cache: a file replaced under the same name must be read again, and the
    // thumbnail cache above keeps what is worth keeping.
    vips_cache_set_max(0);
    // The work pool already runs several files side by side.
    vips_concurrency_set(1);
  });
}

std::optional<std::vector<uint8_t>> VipsImageEncoder::jpeg(const std::filesystem::path& file,
                                                           int maxSide, int quality) {
  VipsImage* raw = nullptr;
  // Shrink-on-load, never enlarged, the first page of a document.
  if (vips_thumbnail(file.c_str(), &raw, maxSide, "height", maxSide, "size", VIPS_SIZE_DOWN,
                     nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  Image img(raw);
  if (vips_image_hasalpha(img.get())) {
    VipsImage* flat = nullptr;
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int r = vips_flatten(img.get(), &flat, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (r) {
      vips_error_clear();
      return std::nullopt;
    }
    img.reset(flat);
  }
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(img.get(), &buf, &len, "Q", quality, "strip", TRUE, nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

}  // namespace quillo
