// The texts the form shows: every Caption in Unit1.dfm (the form's, the buttons' and the label's,
// hidden controls included), read with the class library's own form-description parser.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vcl/DfmParser.h"

namespace testsupport {

inline void CollectCaptions(const vcl::dfm::Object& object, std::vector<std::u16string>& out) {
  if (const vcl::dfm::Property* caption = object.FindProperty("Caption")) {
    out.push_back(plat::Utf8ToUtf16(caption->value.text));
  }
  for (const vcl::dfm::Object& child : object.children) CollectCaptions(child, out);
}

inline std::vector<std::u16string> FormCaptions(
    const std::filesystem::path& dfm = std::filesystem::path(LAUNCHER_SOURCE_DIR) / "Unit1.dfm") {
  std::ifstream in(dfm, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::u16string> captions;
  CollectCaptions(vcl::dfm::ParseForm(text.str()), captions);
  return captions;
}

// The distinct characters of those captions (the form's texts are all in the BMP).
inline std::set<char16_t> FormCharacters() {
  std::set<char16_t> chars;
  for (const std::u16string& caption : FormCaptions()) chars.insert(caption.begin(), caption.end());
  return chars;
}

}  // namespace testsupport
