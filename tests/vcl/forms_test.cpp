// Placement, scaling arithmetic, exception texts, the loop's exception guard and component
// ownership: the class library's logic that needs no display.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vcl/Forms.h"

using namespace vcl;

TEST(CenterOnScreen, PlacesTheWindowByTruncatedHalvesClampedAtZero) {
  struct Case {
    int sw, sh, x, y;
  };
  const Case cases[] = {
      {1920, 1080, 687, 380}, {1366, 768, 410, 224}, {1024, 768, 239, 224},
      {800, 600, 127, 140},   {500, 300, 0, 0},      {547, 320, 0, 0},
  };
  for (const Case& c : cases) {
    const plat::Point p = CenterOnScreen(c.sw, c.sh, 546, 319);
    EXPECT_EQ(p.x, c.x) << c.sw << "x" << c.sh;
    EXPECT_EQ(p.y, c.y) << c.sw << "x" << c.sh;
  }
}

TEST(MulDiv, RoundsHalvesAwayFromZeroAndAnswersMinusOneWhereWindowsDoes) {
  struct Case {
    int v, m, d, want;
  };
  const Case cases[] = {{546, 16, 13, 672}, {319, 16, 13, 393}, {13, 16, 13, 16}, {1, 1, 2, 1},
                        {-1, 1, 2, -1},     {3, 1, 2, 2},       {0, 16, 13, 0},   {546, 13, 13, 546},
                        // a negative divisor: still halves away from zero
                        {1, 1, -2, -1}, {-1, 1, -2, 1}, {-3, 1, 2, -2}, {3, -1, -2, 2}, {0, -5, 3, 0},
                        // the product is worked out wide; only a result beyond int fails
                        {65536, 65536, 4, 1 << 30}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                        {INT_MAX, 1, 1, INT_MAX}, {-INT_MAX, 1, 1, -INT_MAX},
                        {65536, 65536, 2, -1}, {INT_MAX, 2, 1, -1}, {-INT_MAX, 2, 1, -1},
                        // no divisor
                        {5, 1, 0, -1}, {0, 0, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.v, c.m, c.d), c.want) << c.v << "*" << c.m << "/" << c.d;
}

TEST(ExceptionText, AppendsAFullStopOnlyAfterCharactersSortingAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Injected failure", "Injected failure."},
      {"Done.", "Done."},
      {"Wow!", "Wow!"},
      {"a,", "a,"},
      {"a-", "a-"},
      {"(a)", "(a)"},
      {"trailing ", "trailing "},
      {"", ""},
      {"path/", "path/."},
      {"code 42", "code 42."},
      {"x:", "x:."},
      {"\xE9\x94\x99", "\xE9\x94\x99."},  // a CJK character sorts after "."
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionText(c.message), c.shown) << '"' << c.message << '"';
}

TEST(StartupErrorText, FollowsTheApplicationErrorFormat) {
  EXPECT_EQ(StartupErrorText("EInvalidGraphic", "Project1", 0x4A1B2, "PNG: CRC mismatch in chunk IHDR"),
            "Exception EInvalidGraphic in module Project1 at 0004A1B2.\r\nPNG: CRC mismatch in chunk IHDR.\r\n");
  EXPECT_EQ(StartupErrorText("EReadError", "Project1", 0xDEADBEEF, "Stream read error."),
            "Exception EReadError in module Project1 at DEADBEEF.\r\nStream read error.\r\n");
  EXPECT_EQ(StartupErrorText("Exception", "p", 0, ""), "Exception Exception in module p at 00000000.\r\n\r\n");
}

namespace {

struct Shown {
  HWND owner;
  std::string text, caption;
  UINT type;
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = new TApplication(nullptr);
    app_->SetTitle("VELOR");
    app_->MessageBoxFn = [this](HWND owner, const std::string& text, const std::string& caption, UINT type) {
      shown_.push_back({owner, text, caption, type});
      return plat::IDOK;
    };
  }
  void TearDown() override { delete app_; }
  TApplication* app_ = nullptr;
  std::vector<Shown> shown_;
};

}  // namespace

TEST_F(GuardTest, SilentAbortIsIgnoredAndOthersAreShownCaptionedWithTheTitle) {
  app_->HandleException(EAbort("ignored"));
  EXPECT_TRUE(shown_.empty());
  app_->HandleException(Exception("Injected failure"));
  app_->HandleException(EReadError("Bad data!"));
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].text, "Injected failure.");
  EXPECT_EQ(shown_[0].caption, "VELOR");
  EXPECT_EQ(shown_[0].type, plat::MB_OK | plat::MB_ICONSTOP);
  EXPECT_EQ(shown_[1].text, "Bad data!");
}

namespace {

std::vector<std::string>* g_log = nullptr;

class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, std::string name) : TComponent(owner) { Name = std::move(name); }
  ~TLogged() override {
    DestroyComponents();
    g_log->push_back(Name);
  }
};

}  // namespace

TEST(Components, OwnerDestroysWhatItOwnsInReverseOrderOfCreation) {
  std::vector<std::string> log;
  g_log = &log;
  auto* root = new TLogged(nullptr, "root");
  new TLogged(root, "a");
  auto* b = new TLogged(root, "b");
  new TLogged(b, "b1");
  new TLogged(b, "b2");
  new TLogged(root, "c");
  EXPECT_EQ(root->ComponentCount(), 3);
  EXPECT_EQ(root->FindComponent("B"), b);
  delete root;
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b2", "b1", "b", "a", "root"}));
  g_log = nullptr;
}

// Names match in any ASCII case and in nothing else: folding by setting bit 5 would make "_"
// match DEL and a digit match a control character.
TEST(Components, NamesMatchInAnyAsciiCaseOnly) {
  TComponent root(nullptr);
  auto* image = new TComponent(&root);
  image->Name = "Image_1";
  EXPECT_EQ(root.FindComponent("IMAGE_1"), image);
  EXPECT_EQ(root.FindComponent("image_1"), image);
  EXPECT_EQ(root.FindComponent("Image\x7F" "1"), nullptr);
  EXPECT_EQ(root.FindComponent("Image_\x11"), nullptr);
  EXPECT_EQ(root.FindComponent("Image_"), nullptr);
}

// Colour identifiers in a form description match in any ASCII case and in nothing else.
TEST(Colours, IdentifiersMatchInAnyAsciiCaseOnly) {
  struct Case {
    const char* ident;
    bool known;
    TColor colour;
  };
  const Case cases[] = {
      {"clBtnFace", true, clBtnFace},  {"CLBTNFACE", true, clBtnFace}, {"clbtnface", true, clBtnFace},
      {"CLwINDOWtEXT", true, clWindowText},
      {"clBtnFac", false, {}},         {"clBtnFace ", false, {}},
      {"clWh\xC4\xB1te", false, {}},  // a dotless i, which only a Turkish locale folds with "I"
      {"cl\xEF\xBC\xB2" "ed", false, {}},  // a full-width R
  };
  for (const Case& c : cases) {
    TColor colour{};
    EXPECT_EQ(IdentToColor(c.ident, &colour), c.known) << c.ident;
    if (c.known) {
      EXPECT_EQ(colour, c.colour) << c.ident;
    }
  }
}

TEST(Components, AComponentDestroyedAloneLeavesItsOwner) {
  std::vector<std::string> log;
  g_log = &log;
  auto* root = new TLogged(nullptr, "root");
  auto* a = new TLogged(root, "a");
  new TLogged(root, "b");
  delete a;
  EXPECT_EQ(root->ComponentCount(), 1);
  EXPECT_EQ(root->FindComponent("a"), nullptr);
  delete root;
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "root"}));
  g_log = nullptr;
}

// ---- resources read once

namespace {

// Sixteen pages of the test program's own constant data, none of them zero.
constexpr size_t kConstantBytes = 16 * 4096;
constexpr std::array<uint8_t, kConstantBytes> MakeConstant() {
  std::array<uint8_t, kConstantBytes> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1) | 1;
  return a;
}
alignas(4096) constexpr std::array<uint8_t, kConstantBytes> kConstant = MakeConstant();

#if defined(__linux__)
// Whether the page holding p is mapped into this process now.
bool Mapped(const void* p) {
  FILE* f = std::fopen("/proc/self/pagemap", "rb");
  if (!f) return true;
  uint64_t entry = 0;
  const long page = reinterpret_cast<uintptr_t>(p) / 4096;
  const bool read = std::fseek(f, page * 8, SEEK_SET) == 0 && std::fread(&entry, 8, 1, f) == 1;
  std::fclose(f);
  return !read || (entry >> 63) != 0;
}
#endif

}  // namespace

// A resource read once leaves memory when it is the program's constant data, and reads back the
// same; a copy of the heap (ReplaceResource) keeps its bytes where a discard would zero them.
TEST(DiscardResource, DropsOnlyTheProgramsConstantDataAndKeepsTheBytes) {
  RegisterResource("DISCARDTEST", kConstant.data(), kConstant.data() + kConstant.size());
  volatile uint32_t sum = 0;
  for (uint8_t b : kConstant) sum = sum + b;  // every page mapped
  DiscardResource("DISCARDTEST");
#if defined(__linux__)
  EXPECT_FALSE(Mapped(kConstant.data() + 4096)) << "the constant data stayed in memory";
#endif
  EXPECT_EQ(kConstant, MakeConstant());

  const std::string heap(kConstantBytes, 'x');
  ReplaceResource("DISCARDTEST", heap);
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindResource("DISCARDTEST", &data, &size));
  DiscardResource("DISCARDTEST");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), heap);
}
