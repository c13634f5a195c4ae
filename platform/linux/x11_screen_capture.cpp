#include "platform/linux/x11_screen_capture.hpp"

#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstring>

#include "platform/linux/x11_handles.hpp"
// Xlib last: its macros (None, Bool, Status) clash with what comes before.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace quillo {

namespace {
// Spreads a channel mask to 8 bits: shift right by where the mask starts, scale by its width.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  uint8_t of(unsigned long pixel) const {
    if (!bits) return 0;
    const unsigned long v = (pixel >> shift) & ((1UL << bits) - 1);
    return bits >= 8 ? static_cast<uint8_t>(v >> (bits - 8))
                     : static_cast<uint8_t>(v * 255 / ((1UL << bits) - 1));
  }
};

void toRgb(XImage* img, X11ScreenCapture::Rgb& out) {
  out.width = img->width;
  out.height = img->height;
  out.pixels.resize(static_cast<size_t>(img->width) * img->height * 3);
  uint8_t* o = out.pixels.data();
  const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 &&
                    img->green_mask == 0xff00 && img->blue_mask == 0xff &&
                    img->byte_order == LSBFirst;
  if (fast) {
    for (int y = 0; y < img->height; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(img->data) + y * img->bytes_per_line;
      for (int x = 0; x < img->width; ++x, o += 3, row += 4) {
        o[0] = row[2];
        o[1] = row[1];
        o[2] = row[0];
      }
    }
    return;
  }
  const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x, o += 3) {
      const unsigned long p = XGetPixel(img, x, y);
      o[0] = r.of(p);
      o[1] = g.of(p);
      o[2] = b.of(p);
    }
}

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void pngFlush(png_structp) {}
}  // namespace

struct X11ScreenCapture::Shm {
  Display* dpy = nullptr;
  XImage* img = nullptr;
  XShmSegmentInfo info{};
  bool attached = false;
  ~Shm() {
    if (attached) XShmDetach(dpy, &info);
    if (img) XDestroyImage(img);  // frees the XImage, not the shared memory
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    if (attached) XSync(dpy, False);
  }
};

X11ScreenCapture::X11ScreenCapture(std::string display) : name_(std::move(display)) {}

X11ScreenCapture::~X11ScreenCapture() {
  std::lock_guard lk(m_);
  shm_.reset();
  dpy_.reset();
}

std::optional<X11ScreenCapture::Rgb> X11ScreenCapture::grab(std::string& why) {
  std::lock_guard lk(m_);
  if (lost_) {
    shm_.reset();
    dpy_.reset();
    lost_ = false;
  }
  if (!dpy_) {
    dpy_ = std::make_unique<X11Display>(name_, [this] { lost_ = true; });
    if (!*dpy_) {
      dpy_.reset();
      why = "the screen cannot be reached (no X display)";
      return std::nullopt;
    }
  }
  Display* d = dpy_->get();
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, root, &attrs) || lost_) {
    why = "the X display went away";
    lost_ = true;
    return std::nullopt;
  }
  Rgb out;
  // The segment is kept while the screen keeps its size.
  if (shm_ && (shm_->img->width != attrs.width || shm_->img->height != attrs.height)) shm_.reset();
  if (!shm_ && XShmQueryExtension(d)) {
    auto s = std::make_unique<Shm>();
    s->dpy = d;
    s->img = XShmCreateImage(d, attrs.visual, attrs.depth, ZPixmap, nullptr, &s->info, attrs.width,
                             attrs.height);
    if (s->img) {
      s->info.shmid =
          shmget(IPC_PRIVATE, static_cast<size_t>(s->img->bytes_per_line) * s->img->height,
                 IPC_CREAT | 0600);
      if (s->info.shmid >= 0) {
        s->info.shmaddr = s->img->data = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
        // Marked for removal at once: it goes when the last user detaches, even after a crash.
        shmctl(s->info.shmid, IPC_RMID, nullptr);
        s->info.readOnly = False;
        if (s->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &s->info)) {
          s->attached = true;
          XSync(d, False);
          shm_ = std::move(s);
        }
      }
    }
  }
  if (shm_ && XShmGetImage(d, root, shm_->img, 0, 0, AllPlanes)) {
    toRgb(shm_->img, out);
    return out;
  }
  // No shared memory (a remote display): the slow way.
  XImage* img = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) {
    why = "the screen could not be read";
    return std::nullopt;
  }
  toRgb(img, out);
  XDestroyImage(img);
  return out;
}

std::optional<std::vector<uint8_t>> X11ScreenCapture::encodePng(const Rgb& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  out.reserve(image.pixels.size() / 4);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  // Level 1 with the SUB filter: several times faster than the defaults, a little larger.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(
        png, const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::vector<uint8_t>> X11ScreenCapture::png(std::string& why) {
  auto rgb = grab(why);
  if (!rgb) return std::nullopt;
  auto out = encodePng(*rgb);
  if (!out) why = "the screenshot could not be encoded";
  return out;
}

}  // namespace quillo
