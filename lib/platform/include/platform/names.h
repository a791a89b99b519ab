// Names the program compares and shows: ASCII case folding (class and property names in form
// descriptions, file extensions, module and font family names are matched the way Windows does
// for ASCII, never by the locale's rules) and the program file's own name.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace plat {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiLowercase(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}
inline std::string AsciiUppercase(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}
inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return AsciiLower(x) == AsciiLower(y); });
}

// Orders as if both were lowercased (bytes compared unsigned).
inline bool LessIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

// The last part of a path: after the last "/", and on Windows the last "\\" as well.
inline std::string FileNameOf(const std::string& path) {
#if defined(_WIN32)
  const auto slash = path.find_last_of("\\/");
#else
  const auto slash = path.rfind('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program file's name without its folder, as messages and the window class show it.
inline std::string ProgramName() { return FileNameOf(GetModuleFileName()); }

}  // namespace plat
