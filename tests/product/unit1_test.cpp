// The launcher's form against its real description: layout, captions, tab order, the hit test
// and the WOW64 query over every branch of the module table.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "Unit1.h"

using namespace vcl;
using namespace plat;

struct TForm1Access {
  static bool IsWin64(TForm1& f) { return f.IsWin64(); }
};

namespace {

// The form with the system's default hit test replaced by a fixed answer.
class THitForm : public TForm1 {
 public:
  using TForm1::TForm1;
  LRESULT system_answer = HTCLIENT;

 protected:
  void DefaultHandler(TMessage& m) override {
    m.Result = m.Msg == WM_NCHITTEST ? system_answer : 0;
  }
};

std::string Description() {
  const uint8_t* data = nullptr;
  size_t size = 0;
  RunRegistrars();
  EXPECT_TRUE(FindResource("TFORM1", &data, &size));
  return std::string(reinterpret_cast<const char*>(data), size);
}

int MeasuredTextHeight() {
  TFont f;
  auto h = f.Handle();
  return h ? h->Metrics().height : 13;
}

}  // namespace

TEST(Unit1, TheDescriptionBuildsTheLauncherLayout) {
  TForm1 form(nullptr);
  form.ReadDescription(Description());
  // What no font changes: the form's kind, the picture, each button's text, visibility, tab
  // order and handler, the label's colour and the focus order.
  EXPECT_EQ(form.BorderStyle, bsNone);
  EXPECT_EQ(form.Position, poScreenCenter);
  EXPECT_EQ(form.Caption(), u"Setup");
  EXPECT_FALSE(form.Icon.Empty());
  ASSERT_NE(form.Image1, nullptr);
  EXPECT_EQ(form.Image1->Picture.Width(), 546);
  EXPECT_EQ(form.Image1->Picture.Height(), 319);
  struct Button {
    skin::TSeSkinButton* b;
    int left, top, width, tab;
    bool visible;
    const char16_t* caption;
  };
  const Button buttons[] = {
      {form.SeSkinButton1, 328, 120, 193, 0, false, u"\u5B89\u88C5\u4E3B\u7A0B\u5E8F / Install Applications"},
      {form.SeSkinButton4, 440, 256, 81, 1, true, u"\u5173\u95ED / Close"},
      {form.SeSkinButton5, 328, 216, 193, 2, false, u"\u7528\u6237\u624B\u518C / User Manual"},
      {form.SeSkinButton3, 328, 168, 193, 3, true, u"\u5B89\u88C5USB\u9A71\u52A8 / Install USB Driver"},
  };
  for (const Button& b : buttons) {
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(b.b->TabOrder(), b.tab) << b.b->Name;
    EXPECT_EQ(b.b->Visible(), b.visible) << b.b->Name;
    EXPECT_EQ(b.b->Caption(), b.caption) << b.b->Name;
    EXPECT_TRUE(b.b->TabStop) << b.b->Name;
    EXPECT_TRUE(static_cast<bool>(b.b->OnClick)) << b.b->Name;
  }
  ASSERT_NE(form.Label1, nullptr);
  EXPECT_EQ(form.Label1->Font.Color, clBtnText);
  // Focus starts on the first visible button in tab order.
  EXPECT_EQ(form.FindNextControl(nullptr, true, true), form.SeSkinButton4);
  EXPECT_EQ(form.FindNextControl(form.SeSkinButton4, true, true), form.SeSkinButton3);
  EXPECT_EQ(form.FindNextControl(form.SeSkinButton3, true, true), form.SeSkinButton4);

  // The geometry as designed holds where the font measures 13 pixels, as it was designed with;
  // another height scales it (Reader.ScalesEveryPositionAndSizeByTheMeasuredTextHeight).
  if (MeasuredTextHeight() != 13)
    GTEST_SKIP() << "geometry not checked: this machine's font measures " << MeasuredTextHeight();
  EXPECT_EQ(form.ClientWidth(), 546);
  EXPECT_EQ(form.ClientHeight(), 319);
  for (const Button& b : buttons) {
    EXPECT_EQ(b.b->Left(), b.left) << b.b->Name;
    EXPECT_EQ(b.b->Top(), b.top) << b.b->Name;
    EXPECT_EQ(b.b->Width(), b.width) << b.b->Name;
    EXPECT_EQ(b.b->Height(), 25) << b.b->Name;
  }
  EXPECT_EQ(form.Label1->Left(), 112);
  EXPECT_EQ(form.Label1->Top(), 280);
  EXPECT_EQ(form.Label1->Height(), 13);
  EXPECT_NEAR(form.Label1->Width(), 211, 3);  // the notice was chosen to measure about 211
}

// The picture covers the whole form, so the form erases nothing once created: what a control
// that lets its parent show through sees behind it is what the surface held, never a flash of
// the button face.
TEST(Unit1, OnceCreatedTheFormErasesNothingBehindItsControls) {
  TForm1 form(nullptr);
  form.ReadDescription(Description());
  constexpr uint32_t kHeld = 0xFF123456u;  // no colour the form uses
  auto behind_close_button = [&] {
    std::vector<uint32_t> px(81 * 25, kHeld);
    TCanvas canvas(Surface32{px.data(), 81, 25, 81}, Point{0, 0});
    form.PaintBackgroundFor(canvas, Rect{440, 256, 521, 281});
    return px;
  };
  const std::vector<uint32_t> untouched(81 * 25, kHeld);
  ASSERT_NE(behind_close_button(), untouched) << "the form erases nothing even before its creation handler";
  ASSERT_TRUE(static_cast<bool>(form.OnCreate));
  form.OnCreate(&form);
  EXPECT_EQ(behind_close_button(), untouched);
}

TEST(Unit1, HitTestTurnsClientIntoCaptionAndKeepsEveryOtherAnswer) {
  THitForm form(nullptr);
  struct Case {
    LRESULT system, want;
  };
  const Case cases[] = {{HTCLIENT, HTCAPTION}, {HTNOWHERE, HTNOWHERE}, {HTCAPTION, HTCAPTION},
                        {HTTRANSPARENT, HTTRANSPARENT}, {HTERROR, HTERROR}, {12 /*HTTOP*/, 12}};
  for (const Case& c : cases) {
    form.system_answer = c.system;
    EXPECT_EQ(form.Perform(WM_NCHITTEST, 0, MAKELPARAM(700, 400)), c.want) << c.system;
  }
}

namespace {
BOOL WowTrue(void*, BOOL* w) { *w = 1; return 1; }
BOOL WowFalse(void*, BOOL* w) { *w = 0; return 1; }
BOOL WowFails(void*, BOOL* w) { *w = 1; return 0; }
void Amd64(SYSTEM_INFO* i) { i->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64; }
void Ia64(SYSTEM_INFO* i) { i->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_IA64; }
void Arm64(SYSTEM_INFO* i) { i->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64; }
void Intel(SYSTEM_INFO* i) { i->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL; }
}  // namespace

TEST(Unit1, IsWin64FollowsEveryBranchOfTheModuleTable) {
  struct Case {
    const char* what;
    bool loaded, loadable;
    WowFn wow;
    NativeInfoFn info;
    bool want;
  };
  const Case cases[] = {
      {"WOW64 on amd64", true, true, WowTrue, Amd64, true},
      {"WOW64 on Itanium", true, true, WowTrue, Ia64, true},
      {"WOW64 on arm64", true, true, WowTrue, Arm64, false},
      {"native 32-bit", true, true, WowFalse, Intel, false},
      {"not under WOW64", true, true, WowFalse, Amd64, false},
      {"the WOW64 call fails", true, true, WowFails, Amd64, false},
      {"no IsWow64Process", true, true, nullptr, Amd64, false},
      {"no GetNativeSystemInfo", true, true, WowTrue, nullptr, false},
      {"kernel32 only loadable", false, true, WowTrue, Amd64, true},
      {"no kernel32 at all", false, false, WowTrue, Amd64, false},
  };
  TForm1 form(nullptr);
  for (const Case& c : cases) {
    ModuleTable t;
    t.kernel32_loaded = c.loaded;
    t.kernel32_loadable = c.loadable;
    t.is_wow64_process = c.wow;
    t.get_native_system_info = c.info;
    SetModuleTableForTesting(&t);
    EXPECT_EQ(TForm1Access::IsWin64(form), c.want) << c.what;
  }
  SetModuleTableForTesting(nullptr);
}

TEST(Unit1, KeysMoveTheFocusBetweenTheTwoVisibleButtonsAndEnterClicksTheFocusedOne) {
  TForm1 form(nullptr);
  form.ReadDescription(Description());
  std::map<TControl*, int> clicks;
  for (auto* b : {form.SeSkinButton1, form.SeSkinButton3, form.SeSkinButton4, form.SeSkinButton5})
    b->OnClick = [&clicks](TObject* s) { ++clicks[static_cast<TControl*>(s)]; };
  // What the first activation picks: the first visible tab stop, "Close".
  form.SetActiveControl(form.FindNextControl(nullptr, true, true));
  ASSERT_EQ(form.ActiveControl(), form.SeSkinButton4);
  enum Mod { kNone, kShift, kCtrl, kAlt };
  struct Case {
    int vk;
    Mod mod;
    skin::TSeSkinButton* TForm1::*focus_after;
    skin::TSeSkinButton* TForm1::*clicked;  // nullptr: no click
  };
  using F = TForm1;
  const Case cases[] = {
      {VK_TAB, kNone, &F::SeSkinButton3, nullptr},   {VK_TAB, kNone, &F::SeSkinButton4, nullptr},
      {VK_TAB, kShift, &F::SeSkinButton3, nullptr},  {VK_TAB, kShift, &F::SeSkinButton4, nullptr},
      {VK_TAB, kCtrl, &F::SeSkinButton4, nullptr},   {VK_TAB, kAlt, &F::SeSkinButton4, nullptr},
      {VK_RIGHT, kNone, &F::SeSkinButton3, nullptr}, {VK_DOWN, kNone, &F::SeSkinButton4, nullptr},
      {VK_LEFT, kNone, &F::SeSkinButton3, nullptr},  {VK_UP, kNone, &F::SeSkinButton4, nullptr},
      {VK_ESCAPE, kNone, &F::SeSkinButton4, nullptr}, {VK_RETURN, kShift, &F::SeSkinButton4, nullptr},
      {VK_RETURN, kNone, &F::SeSkinButton4, &F::SeSkinButton4},
      {VK_TAB, kNone, &F::SeSkinButton3, nullptr},   {VK_RETURN, kNone, &F::SeSkinButton3, &F::SeSkinButton3},
  };
  for (const Case& c : cases) {
    // As the loop delivers a key: first to the focused control as a notification (dialog
    // keys), then, when nobody took it, as the key message itself.
    TWinControl* target = form.ActiveControl();
    ASSERT_NE(target, nullptr);
    const LPARAM data = 1 | (c.mod == kAlt ? LPARAM{1} << 29 : 0);
    SetKeyboardShiftForTesting(c.mod == kShift ? int{ssShift} : c.mod == kCtrl ? int{ssCtrl} : 0);
    const UINT msg = c.mod == kAlt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    if (target->Perform(CN_BASE + msg, static_cast<WPARAM>(c.vk), data) == 0)
      target->Perform(msg, static_cast<WPARAM>(c.vk), data);
    SetKeyboardShiftForTesting(-1);
    const int step = static_cast<int>(&c - cases);
    EXPECT_EQ(form.ActiveControl(), form.*c.focus_after) << "step " << step;
    std::map<TControl*, int> want;
    if (c.clicked) want[form.*c.clicked] = 1;
    EXPECT_EQ(clicks, want) << "step " << step;
    clicks.clear();
  }
}

TEST(Unit1, TheAccessibleTreeIsTheFrameWithTheLabelAndTheVisibleButtons) {
  TForm1 form(nullptr);
  form.ReadDescription(Description());
  AccessibleTree& tree = ApplicationAccessibleTree();
  AccessibleNode frame;
  ASSERT_TRUE(tree.Describe(form.AccessibleId(), &frame));
  EXPECT_EQ(frame.role, AccessibleRole::kFrame);
  EXPECT_EQ(frame.name, "Setup");
  EXPECT_EQ(frame.parent, 0u);
  // In the form's order; the artwork and the hidden buttons are not in the tree.
  EXPECT_EQ(frame.children, (std::vector<AccessibleId>{form.SeSkinButton4->AccessibleId(), form.Label1->AccessibleId(),
                                                       form.SeSkinButton3->AccessibleId()}));
  EXPECT_FALSE(tree.Describe(form.Image1->AccessibleId(), &frame)) << "the artwork says nothing";
  struct Want {
    TControl* control;
    AccessibleRole role;
    const char* name;
    const char* action;
    bool focusable;
  };
  const Want wants[] = {
      {form.SeSkinButton4, AccessibleRole::kPushButton, "\xE5\x85\xB3\xE9\x97\xAD / Close", "click", true},
      {form.Label1, AccessibleRole::kLabel, "Copyright (C) 2024 VELOR Electronics", "", false},
      {form.SeSkinButton3, AccessibleRole::kPushButton,
       "\xE5\xAE\x89\xE8\xA3\x85USB\xE9\xA9\xB1\xE5\x8A\xA8 / Install USB Driver", "click", true},
  };
  for (const Want& w : wants) {
    TControl* c = w.control;
    AccessibleNode n;
    ASSERT_TRUE(tree.Describe(c->AccessibleId(), &n)) << w.name;
    EXPECT_EQ(n.role, w.role) << w.name;
    EXPECT_EQ(n.name, w.name);
    EXPECT_EQ(n.parent, form.AccessibleId()) << w.name;
    EXPECT_EQ(n.default_action, w.action) << w.name;
    EXPECT_EQ((n.states & ACC_FOCUSABLE) != 0, w.focusable) << w.name;
    EXPECT_EQ(n.states & (ACC_VISIBLE | ACC_ENABLED), ACC_VISIBLE | ACC_ENABLED) << w.name;
    // No window yet: nothing is on the screen, nothing has the focus.
    EXPECT_EQ(n.states & (ACC_SHOWING | ACC_FOCUSED), 0u) << w.name;
    // A windowed control's rectangle is its own client area, a windowless one's its place in
    // its parent's.
    const plat::Rect want = c->IsWindowed() ? plat::Rect{0, 0, c->Width(), c->Height()} : c->BoundsRect();
    EXPECT_EQ(std::make_tuple(n.rect.left, n.rect.top, n.rect.right, n.rect.bottom),
              std::make_tuple(want.left, want.top, want.right, want.bottom))
        << w.name;
    EXPECT_TRUE(n.children.empty()) << w.name;
  }
  // A form never shown is no top-level of the application.
  EXPECT_FALSE(form.InAccessibleTree());
}

TEST(Unit1, AButtonLeavesTheTreeWhenHiddenAndLosesItsActionWhenDisabled) {
  TForm1 form(nullptr);
  form.ReadDescription(Description());
  AccessibleTree& tree = ApplicationAccessibleTree();
  skin::TSeSkinButton* close = form.SeSkinButton4;
  AccessibleNode n;
  close->SetEnabled(false);
  ASSERT_TRUE(tree.Describe(close->AccessibleId(), &n));
  EXPECT_EQ(n.default_action, "") << "a disabled button cannot be clicked";
  EXPECT_EQ(n.states & ACC_ENABLED, 0u);
  EXPECT_FALSE(tree.RequestDefaultAction(close->AccessibleId()));
  close->SetVisible(false);
  ASSERT_TRUE(tree.Describe(form.AccessibleId(), &n));
  EXPECT_EQ(n.children, (std::vector<AccessibleId>{form.Label1->AccessibleId(), form.SeSkinButton3->AccessibleId()}));
  form.SeSkinButton1->SetVisible(true);
  ASSERT_TRUE(tree.Describe(form.AccessibleId(), &n));
  EXPECT_EQ(n.children.front(), form.SeSkinButton1->AccessibleId()) << "a button shown joins in the form's order";
  // An id outlives nothing: a destroyed control is unknown, and ids are not reused.
  const AccessibleId gone = form.SeSkinButton5->AccessibleId();
  delete form.SeSkinButton5;
  EXPECT_FALSE(tree.Describe(gone, &n));
  EXPECT_FALSE(tree.RequestFocus(gone));
}
