// The screenshot platform on the real thing: MIT-SHM capture of a private Xvfb, inotify, the
// freedesktop trash under the tests' private XDG_DATA_HOME, and libvips on files made here.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <atomic>
#include <fstream>

#include "platform/linux/desktop_files.hpp"
#include "platform/linux/desktop_screenshot_settings.hpp"
#include "platform/linux/inotify_folder_watch.hpp"
#include "platform/linux/vips_image_encoder.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "state/paths.hpp"
#include "tests/unit/temp_dir.hpp"
#include "x11_xserver.hpp"  // last: Xlib's macros (None, Bool) trip up the headers above

namespace quillo::test {
namespace fs = std::filesystem;

namespace {

struct Decoded {
  int width = 0, height = 0, bands = 0;
  std::vector<uint8_t> pixels;  // 8-bit, row after row
  uint8_t at(int x, int y, int band) const {
    return pixels[(static_cast<size_t>(y) * width + x) * bands + band];
  }
};

Decoded decode(const std::vector<uint8_t>& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  Decoded d;
  if (!img) return d;
  size_t size = 0;
  void* mem = vips_image_write_to_memory(img, &size);
  d.width = img->Xsize;
  d.height = img->Ysize;
  d.bands = img->Bands;
  d.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  g_object_unref(img);
  return d;
}

// A w x h image of diagonal bands written by libvips in the format of the file's extension.
void makeImage(const fs::path& file, int w, int h) {
  VipsImage *xyz = nullptr, *band = nullptr, *sum = nullptr, *rgb = nullptr, *u8 = nullptr;
  ASSERT_EQ(vips_xyz(&xyz, w, h, nullptr), 0);
  ASSERT_EQ(vips_extract_band(xyz, &band, 0, nullptr), 0);
  ASSERT_EQ(vips_bandjoin_const1(band, &sum, 0, nullptr), 0);
  VipsImage* parts[] = {band, band, band};
  ASSERT_EQ(vips_bandjoin(parts, &rgb, 3, nullptr), 0);
  ASSERT_EQ(vips_cast_uchar(rgb, &u8, nullptr), 0);
  ASSERT_EQ(vips_image_write_to_file(u8, file.c_str(), nullptr), 0) << vips_error_buffer();
  for (VipsImage* i : {xyz, band, sum, rgb, u8}) g_object_unref(i);
}

// One page of 612 x 792 points, half of it filled black, written by hand.
void makePdf(const fs::path& file) {
  const std::string content = "0 0 612 396 re f\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(file, std::ios::binary) << pdf;
}

}  // namespace

TEST(ShotsLinux, CaptureOfTheScreenGivesExactlyItsPixels) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  Display* dpy = XOpenDisplay(xvfb.name().c_str());
  ASSERT_TRUE(dpy);
  // Stripes of known colours on the root window, which covers both monitors.
  const Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xfedcba};
  for (int i = 0; i < 5; ++i) {
    XSetForeground(dpy, gc, colours[i]);
    XFillRectangle(dpy, root, gc, i * 640, 0, 640, 1080);
  }
  XSync(dpy, False);

  X11ScreenCapture capture(xvfb.name());
  std::string why;
  auto png = capture.png(why);
  ASSERT_TRUE(png) << why;
  const Decoded d = decode(*png);
  ASSERT_EQ(d.width, 3200);
  ASSERT_EQ(d.height, 1080);
  ASSERT_EQ(d.bands, 3);
  for (int i = 0; i < 5; ++i)
    for (auto [x, y] : {std::pair{i * 640, 0}, {i * 640 + 639, 1079}, {i * 640 + 300, 500}}) {
      const unsigned long c = colours[i];
      EXPECT_EQ(d.at(x, y, 0), (c >> 16) & 0xff) << x << "," << y;
      EXPECT_EQ(d.at(x, y, 1), (c >> 8) & 0xff) << x << "," << y;
      EXPECT_EQ(d.at(x, y, 2), c & 0xff) << x << "," << y;
    }

  // A second capture reuses the segment and sees the screen as it is now.
  XSetForeground(dpy, gc, 0xffffff);
  XFillRectangle(dpy, root, gc, 0, 0, 3200, 1080);
  XSync(dpy, False);
  const Decoded again = decode(*capture.png(why));
  EXPECT_EQ(again.at(3199, 1079, 2), 0xff);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);

  X11ScreenCapture none(":7777");
  EXPECT_FALSE(none.png(why));
  EXPECT_EQ(why, "the screen cannot be reached (no X display)");
}

TEST(ShotsLinux, WatchNoticesEntriesAndTheFolderGoing) {
  TempDir t("quillo-watch");
  const fs::path dir = t.path / "Shots";
  fs::create_directory(dir);
  std::atomic<int> changes{0};
  std::atomic<bool> gone{false};
  InotifyFolderWatch watch;
  ASSERT_TRUE(watch.watch(dir, [&](bool g) {
    ++changes;
    if (g) gone = true;
  }));
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"create", [&] { std::ofstream(dir / "a.png") << "x"; }},
      {"rename in",
       [&] {
         std::ofstream(t.path / "b.png") << "x";
         fs::rename(t.path / "b.png", dir / "b.png");
       }},
      {"rename out", [&] { fs::rename(dir / "b.png", t.path / "b.png"); }},
      {"delete", [&] { fs::remove(dir / "a.png"); }},
  };
  for (const auto& [what, step] : steps) {
    const int before = changes;
    step();
    EXPECT_TRUE(waitUntil([&] { return changes > before; })) << what;
  }
  EXPECT_FALSE(gone);
  fs::remove_all(dir);
  EXPECT_TRUE(waitUntil([&] { return gone.load(); }));
  watch.stop();
  EXPECT_FALSE(watch.watch(t.path / "missing", [](bool) {}));
}

TEST(ShotsLinux, TrashMovesTheFileToThePrivateTrash) {
  // A folder on the same file system as XDG_DATA_HOME (the tests' private one).
  TempDir t("quillo-trash");
  std::ofstream(t.path / "shot.png") << "png";
  DesktopFiles files;
  std::string why;
  ASSERT_TRUE(files.trash(t.path / "shot.png", why)) << why;
  EXPECT_FALSE(fs::exists(t.path / "shot.png"));
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  EXPECT_EQ(slurp(trash / "files" / "shot.png"), "png");
  EXPECT_TRUE(fs::exists(trash / "info" / "shot.png.trashinfo"));

  EXPECT_FALSE(files.trash(t.path / "shot.png", why));
  EXPECT_FALSE(why.empty());
}

TEST(ShotsLinux, RevealWithoutAFileManagerOnTheBusOpensTheFolderWithXdgOpen) {
  TempDir t("quillo-reveal");
  const fs::path bin = t.path / "bin", said = t.path / "said";
  fs::create_directory(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > " << said << ".part && mv "
                                  << said << ".part " << said << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string busWas = bus ? bus : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // and the tests' XDG_RUNTIME_DIR has no bus
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  DesktopFiles().reveal(t.path / "My Shots");
  setenv("PATH", path.c_str(), 1);
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", busWas.c_str(), 1);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(said); }));
  EXPECT_EQ(slurp(said), (t.path / "My Shots").string());
}

TEST(ShotsLinux, ThumbnailsOfEveryKindAreJpegsWithinTheBound) {
  TempDir t("quillo-thumbs");
  makeImage(t.path / "photo.jpg", 4032, 3024);
  makeImage(t.path / "screen.png", 1920, 1080);
  makeImage(t.path / "phone.heic", 1200, 1600);
  makeImage(t.path / "small.png", 300, 200);
  makePdf(t.path / "doc.pdf");
  std::ofstream(t.path / "broken.png") << "not a png";
  struct Case {
    const char* file;
    int max, width, height;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", 720, 720, 540},  {"screen.png", 720, 720, 405},
      {"phone.heic", 720, 540, 720}, {"small.png", 720, 300, 200},  // never enlarged
      {"doc.pdf", 720, 556, 720},    {"photo.jpg", 2600, 2600, 1950},
  };
  VipsImageEncoder encoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto jpeg = encoder.jpeg(t.path / c.file, c.max, 85);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 3u);
    EXPECT_EQ((*jpeg)[0], 0xff);
    EXPECT_EQ((*jpeg)[1], 0xd8);
    const Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
  }
  // The PDF's lower half is black, its upper half white.
  const Decoded pdf = decode(*encoder.jpeg(t.path / "doc.pdf", 720, 85));
  EXPECT_LT(pdf.at(100, 700, 0), 30);
  EXPECT_GT(pdf.at(100, 20, 0), 225);
  EXPECT_FALSE(encoder.jpeg(t.path / "broken.png", 720, 85));
  EXPECT_FALSE(encoder.jpeg(t.path / "missing.png", 720, 85));
}

TEST(ShotsLinux, DesktopScreenshotFolderIsSpectaclesWhenSetElsePictures) {
  TempDir t("quillo-spectacle");
  const fs::path rc = paths::xdgConfigHome() / "spectaclerc";
  fs::create_directories(rc.parent_path());
  DesktopScreenshotSettings settings;
  fs::remove(rc);
  EXPECT_EQ(settings.systemLocation(), paths::picturesDir() / "Screenshots");
  EXPECT_FALSE(settings.pointAt(t.path));  // nothing configured: GNOME's place is fixed

  std::ofstream(rc) << "[General]\nlaunchAction=2\n\n[ImageSave]\n"
                       "imageSaveLocation=file:///data/shots\ntranslatedScreenshotsFolder=S\n";
  EXPECT_EQ(settings.systemLocation(), fs::path("/data/shots"));
  EXPECT_TRUE(settings.pointAt(t.path));
  EXPECT_EQ(settings.systemLocation(), t.path);
  EXPECT_NE(slurp(rc).find("launchAction=2\n"), std::string::npos);  // the rest is kept
  EXPECT_NE(slurp(rc).find("translatedScreenshotsFolder=S\n"), std::string::npos);
  fs::remove(rc);
}

}  // namespace quillo::test
