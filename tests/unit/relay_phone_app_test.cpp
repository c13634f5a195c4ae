#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "relay/phone_app.hpp"
#include "tests/unit/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quillo;

namespace {
struct Resources {
  test::TempDir tmp;
  fs::path dir = tmp.path;
  Resources() { fs::create_directories(dir / "web/fonts"); }
  void put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
};
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(PhoneApp, InlinesEveryExactReferenceOfBothFonts) {
  Resources r;
  r.put("web/index.html",
        "a url(fonts/p2.woff2) b url(fonts/p2.woff2) c url('fonts/p2.woff2') d "
        "url(fonts/vt323.woff2)");
  r.put("web/fonts/p2.woff2", "abc");
  r.put("web/fonts/vt323.woff2", std::string("\x00\xff", 2));
  auto b = PhoneApp::build(r.dir);
  EXPECT_EQ(text(b.data),
            "a url(data:font/woff2;base64,YWJj) b url(data:font/woff2;base64,YWJj) "
            "c url('fonts/p2.woff2') d url(data:font/woff2;base64,AP8=)");
  ASSERT_EQ(b.ver.size(), 12u);
  EXPECT_EQ(b.ver.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(PhoneApp::build(r.dir).ver, b.ver);  // same resources, same version
}

TEST(PhoneApp, MissingFontKeepsItsReference) {
  Resources r;
  r.put("web/index.html", "url(fonts/p2.woff2) url(fonts/vt323.woff2)");
  r.put("web/fonts/p2.woff2", "abc");
  auto b = PhoneApp::build(r.dir);
  EXPECT_EQ(text(b.data), "url(data:font/woff2;base64,YWJj) url(fonts/vt323.woff2)");
}

TEST(PhoneApp, MissingPageOrFolderGivesEmptyPageAndVersion) {
  Resources r;
  for (const fs::path& dir : {r.dir, fs::path(), r.dir / "nowhere"}) {
    auto b = PhoneApp::build(dir);
    EXPECT_TRUE(b.data.empty());
    EXPECT_EQ(b.ver, "");
  }
}

TEST(PhoneApp, VersionIsTheFirstSixBytesOfSha256) {
  Resources r;
  r.put("web/index.html", "abc");
  // SHA-256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(PhoneApp::build(r.dir).ver, "ba7816bf8f01");
}
