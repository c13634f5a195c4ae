#pragma once
// User-perceived characters (extended grapheme clusters): an emoji with its modifiers, a flag or
// a letter with combining marks is one character, as a person counts and types it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The first max characters of utf8, in order. Ill-formed bytes become U+FFFD.
std::vector<std::string> graphemes(std::string_view utf8, size_t max = SIZE_MAX);
// The first max characters of utf8 as one string.
std::string firstCharacters(std::string_view utf8, size_t max);
// Unicode lower case, locale-independent.
std::string lowerCase(std::string_view utf8);
// Unicode upper case, locale-independent (event lines and phone names are shown upper-cased).
std::string upper(std::string_view utf8);
// Control characters, bidirectional overrides and ill-formed bytes replaced by U+FFFD: phone
// text that ends up in terminals, the log and the window cannot rewrite what is shown there.
std::string printable(std::string_view utf8);

}  // namespace quillo
