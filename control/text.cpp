#include "control/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace quillo {
namespace {

icu::UnicodeString utf16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Calls fn(start, end) in UTF-16 units for each of the first max characters of u.
template <class F>
void eachCharacter(const icu::UnicodeString& u, size_t max, F fn) {
  UErrorCode status = U_ZERO_ERROR;
  // The iterator is costly to build and keeps no state between texts: one per thread.
  thread_local std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (!it) return;
  it->setText(u);
  int32_t start = it->first();
  size_t n = 0;
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE && n < max;
       start = end, end = it->next(), ++n)
    fn(start, end);
}

}  // namespace

std::vector<std::string> graphemes(std::string_view utf8, size_t max) {
  std::vector<std::string> out;
  const icu::UnicodeString u = utf16(utf8);
  eachCharacter(u, max, [&](int32_t a, int32_t b) {
    std::string c;
    u.tempSubStringBetween(a, b).toUTF8String(c);
    out.push_back(std::move(c));
  });
  return out;
}

std::string firstCharacters(std::string_view utf8, size_t max) {
  const icu::UnicodeString u = utf16(utf8);
  int32_t last = 0;
  eachCharacter(u, max, [&](int32_t, int32_t b) { last = b; });
  std::string out;
  u.tempSubStringBetween(0, last).toUTF8String(out);
  return out;
}

std::string lowerCase(std::string_view utf8) {
  icu::UnicodeString u = utf16(utf8);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string upper(std::string_view utf8) {
  icu::UnicodeString u = utf16(utf8);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto len = static_cast<int32_t>(std::min(s.size(), size_t{INT32_MAX}));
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

}  // namespace quillo
