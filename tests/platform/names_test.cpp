// ASCII case folding and the program's file name: what form descriptions, file extensions and
// messages rely on.
#include <gtest/gtest.h>

#include <string>

#include "platform/names.h"

namespace {

TEST(Names, CaseFoldingTouchesAsciiLettersOnly) {
  // "Ä" in UTF-8 and Latin-1 bytes, "@" and "[" around the capitals: all kept.
  EXPECT_EQ(plat::AsciiLowercase("TForm1.PNG @[\xC3\x84\xC4]"), "tform1.png @[\xC3\x84\xC4]");
  // "ä" in UTF-8 and Latin-1 bytes, "`" and "{" around the small letters: all kept.
  EXPECT_EQ(plat::AsciiUppercase("TForm1.png `{\xC3\xA4\xE4}"), "TFORM1.PNG `{\xC3\xA4\xE4}");
  EXPECT_EQ(plat::AsciiLower(u'Z'), u'z');
  EXPECT_EQ(plat::AsciiLower(u'\u00C4'), u'\u00C4');
}

TEST(Names, ComparisonsIgnoreOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal, less;
  };
  const Case cases[] = {
      {"Object", "oBJECT", true, false}, {"end", "ends", false, true},  {"", "", true, false},
      {"Image1", "image2", false, true}, {"\xC3\x84", "\xC3\xA4", false, true}, {"_", "a", false, true},
      // Characters that differ in bit 5 like a letter's two cases but are no letters.
      {"@", "`", false, true}, {"[", "{", false, true}, {"_", "\x7F", false, true}, {"1", "\x11", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(plat::LessIgnoringAsciiCase(c.a, c.b), c.less) << c.a << " " << c.b;
  }
  EXPECT_TRUE(plat::EqualsIgnoringAsciiCase(u"Classic", u"CLASSIC"));
  EXPECT_FALSE(plat::EqualsIgnoringAsciiCase(u"\u00E4", u"\u00C4"));
}

TEST(Names, FileNameIsWhatFollowsTheLastFolder) {
  EXPECT_EQ(plat::FileNameOf("/media/cdrom/Project1"), "Project1");
  EXPECT_EQ(plat::FileNameOf("Project1"), "Project1");
  EXPECT_EQ(plat::FileNameOf("/media/cdrom/"), "");
  EXPECT_EQ(plat::ProgramName(), plat::FileNameOf(plat::GetModuleFileName()));
  EXPECT_EQ(plat::ProgramName().find('/'), std::string::npos);
}

}  // namespace
