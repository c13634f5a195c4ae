#include "relay/phone_app.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;

namespace {
bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  out = buf.str();
  return true;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

PhoneApp::Built PhoneApp::build(const fs::path& resourceDir) {
  if (resourceDir.empty()) return {};
  std::string page;
  if (!readFile(resourceDir / "web/index.html", page)) return {};
  for (const char* name : {"p2.woff2", "vt323.woff2"}) {
    std::string font;
    if (!readFile(resourceDir / "web/fonts" / name, font)) continue;  // the reference stays
    replaceAll(page, std::string("url(fonts/") + name + ")",
               "url(data:font/woff2;base64," + base64(font) + ")");
  }
  Built b;
  b.data.assign(page.begin(), page.end());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(b.data.data(), b.data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 6; ++i) {
    b.ver += kHex[digest[i] >> 4];
    b.ver += kHex[digest[i] & 15];
  }
  return b;
}

const PhoneApp::Built& PhoneApp::built() {
  static const Built b = build(paths::resourceDir());  // thread-safe once-only initialisation
  return b;
}

}  // namespace quillo
