#include "service/phone_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>

#include "control/text.hpp"

namespace quillo {
namespace {
constexpr int32_t kNameChars = 30;

// Byte length of the first n user-perceived characters of valid UTF-8 text.
size_t prefixChars(const std::string& s, int32_t n) {
  UErrorCode err = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (!it || U_FAILURE(err)) return s.size();
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &err);
  if (U_FAILURE(err)) return s.size();
  it->setText(&text, err);
  int32_t end = U_FAILURE(err) ? icu::BreakIterator::DONE : it->next(n);
  it->setText(icu::UnicodeString());  // do not keep a pointer to s
  utext_close(&text);
  if (end == icu::BreakIterator::DONE) return s.size();
  return static_cast<size_t>(end);
}
}  // namespace

// Control characters (and the bidirectional overrides that reorder text) replaced by U+FFFD: a
// name ends up in terminals, the log and the window, where they could rewrite what is shown.
std::string printable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (c < 0 || u_charType(c) == U_CONTROL_CHAR || bidi)
      out += "\uFFFD";
    else
      out.append(s, static_cast<size_t>(from), static_cast<size_t>(i - from));
  }
  return out;
}

std::string phoneName(const nlohmann::json& msg) {
  auto it = msg.find("name");
  if (it == msg.end() || !it->is_string()) return "PHONE";
  const std::string name = printable(it->get_ref<const std::string&>());
  return upper(std::string_view(name).substr(0, prefixChars(name, kNameChars)));
}

bool validDeviceId(std::string_view dev) {
  if (dev.size() < 16 || dev.size() > 64 * 4) return false;
  int32_t i = 0, count = 0;
  const auto len = static_cast<int32_t>(dev.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(dev.data(), i, len, c);
    if (c < 0 || !(u_isalpha(c) || u_isdigit(c))) return false;
    if (++count > 64) return false;
  }
  return count >= 16;
}

std::string lastChars(std::string_view s, size_t n) {
  auto i = static_cast<int32_t>(s.size());
  for (size_t k = 0; k < n && i > 0; ++k)
    U8_BACK_1(reinterpret_cast<const uint8_t*>(s.data()), 0, i);
  return std::string(s.substr(static_cast<size_t>(i)));
}

}  // namespace quillo
