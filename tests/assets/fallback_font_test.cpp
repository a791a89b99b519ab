// The committed fallback font (resources/FallbackSans.ttf): it has a glyph for every character
// that a caption of the form shows and nothing else, it keeps the Latin metrics of the face it
// stands in for, it is small, and it carries its own name beside its licence file.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "asset_files.h"
#include "form_captions.h"

namespace {

const std::filesystem::path kResources = std::filesystem::path(LAUNCHER_SOURCE_DIR) / "resources";

class FallbackFont : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = assettest::ReadBytes(kResources / "FallbackSans.ttf");
    ASSERT_FALSE(bytes_.empty()) << "resources/FallbackSans.ttf is missing";
    ASSERT_EQ(FT_Init_FreeType(&ft_), 0);
    ASSERT_EQ(FT_New_Memory_Face(ft_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_),
              0)
        << "FreeType cannot open resources/FallbackSans.ttf";
  }
  void TearDown() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (ft_ != nullptr) FT_Done_FreeType(ft_);
  }

  std::set<char16_t> Mapped() const {
    std::set<char16_t> out;
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face_, &index); index != 0;
         c = FT_Get_Next_Char(face_, c, &index)) {
      out.insert(static_cast<char16_t>(c));
    }
    return out;
  }

  assettest::Bytes bytes_;
  FT_Library ft_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(FallbackFont, HasAnOutlineForEveryCharacterOfTheCaptionsAndNothingElse) {
  const std::set<char16_t> wanted = testsupport::FormCharacters();
  ASSERT_TRUE(wanted.count(u'关') && wanted.count(u'C')) << "Unit1.dfm's captions were not read";
  for (const char16_t c : wanted) {
    ASSERT_FALSE(c >= 0xD800 && c <= 0xDFFF) << "a caption outside the BMP: extend this test";
    const FT_UInt index = FT_Get_Char_Index(face_, c);
    ASSERT_NE(index, 0u) << "no glyph for U+" << std::hex << int(c)
                         << ": run tools/gen_assets/regen_fallback_font.sh";
    ASSERT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE), 0);
    if (c != u' ') {
      EXPECT_GT(face_->glyph->outline.n_points, 0) << "U+" << std::hex << int(c) << " is blank";
    }
    EXPECT_GT(face_->glyph->advance.x, 0) << "U+" << std::hex << int(c);
  }
  // Subset to exactly the captions: a stale font after a caption changed fails here too.
  EXPECT_EQ(Mapped(), wanted);
}

TEST_F(FallbackFont, KeepsTheLatinMetricsOfTheFormFontsSubstitute) {
  // Windows' text height at em 11: round(winAscent * 11 / em) + round(winDescent * 11 / em),
  // the 13 the form was laid out for (DejaVu Sans's metrics).
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
  ASSERT_NE(os2, nullptr);
  const auto scaled = [&](long units) {
    return static_cast<int>((units * 11 * 2 + face_->units_per_EM) / (2 * face_->units_per_EM));
  };
  EXPECT_EQ(scaled(os2->usWinAscent) + scaled(os2->usWinDescent), 13);
  EXPECT_TRUE(FT_IS_SCALABLE(face_));
  EXPECT_TRUE(FT_IS_SFNT(face_));
}

TEST_F(FallbackFont, IsSmallAndRenamedWithItsLicenceBesideIt) {
  EXPECT_LT(bytes_.size(), 64u * 1024) << "the subset should stay a few tens of kB";
  // Both source licences forbid their reserved names on a modified font.
  const std::string family = face_->family_name != nullptr ? face_->family_name : "";
  EXPECT_FALSE(family.empty());
  for (const char* reserved : {"Vera", "Bitstream", "DejaVu", "Noto", "Source"}) {
    EXPECT_EQ(family.find(reserved), std::string::npos) << family;
  }
  const std::string licence = assettest::ReadText(kResources / "FallbackSans-LICENSE.txt");
  EXPECT_NE(licence.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
  EXPECT_NE(licence.find("Bitstream"), std::string::npos);
}

}  // namespace
