// The push button's state machine: event sequences in the order the platform delivers them
// (the capture holder gets the mouse release), and what comes out: clicks and the final flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/SeSkinButton.h"
#include "vcl/Forms.h"

using namespace vcl;
using namespace plat;
using skin::TSeButtonFlags;
using skin::TSeSkinButton;

namespace {

// Counts the repaints a button asks for.
class TCountingButton : public TSeSkinButton {
 public:
  using TSeSkinButton::TSeSkinButton;
  // Each call to Invalidate adds one here, so a test reads the repaints a step caused as the
  // difference before and after it.
  int invalidated = 0;
  // The body only counts and calls no base Invalidate, so the requests are recorded but not acted
  // on.
  void Invalidate() override { ++invalidated; }
};

// Each kind maps to one message or call in Send; kShiftKey and kCtrlKey set the keyboard shift
// state only around a plain key-down.
enum Kind {
  kDown, kDbl, kMove, kUp, kRDown, kRUp,  // mouse, at (x, y) of the target
  kKey, kRepeat, kKeyUp, kAltKey,          // keys with vk; kAltKey is a key-down with Alt held
  kShiftKey, kCtrlKey,                     // a key-down with Shift or Ctrl held
  kCancel, kCaptureLost, kFocus, kUnfocus, kDisable, kHide, kEnter, kLeave, kThemeChanged,
};

// One input to deliver: target indexes b_, x and y are packed into the message's lParam for mouse
// kinds, and vk is read only by key kinds.
struct Ev {
  Kind kind;
  int target = 0;  // 0: button A (81 x 25), 1: button B
  int x = 10, y = 10;
  int vk = 0;
};

// The helpers fill only the fields a kind uses; K leaves x and y at 0 since key messages carry no
// position.
Ev Down(int t = 0, int x = 10, int y = 10) { return {kDown, t, x, y}; }
Ev Dbl(int t = 0) { return {kDbl, t}; }
Ev Move(int x, int y, int t = 0) { return {kMove, t, x, y}; }
Ev Up(int t = 0, int x = 10, int y = 10) { return {kUp, t, x, y}; }
Ev K(Kind k, int vk, int t = 0) { return {k, t, 0, 0, vk}; }
Ev E(Kind k, int t = 0) { return {k, t}; }

// Expected outcome per sequence; pressed_a defaults to false, so most cases also check that no
// press is left behind on A.
struct Case {
  const char* what;
  std::vector<Ev> events;
  int clicks_a, clicks_b;
  bool pressed_a = false;  // A's pressed flag at the end
};

// Two buttons on one form, each with a click handler that counts into its own slot of clicks_.
class ButtonStates : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      b_[i] = new TCountingButton(&form_);
      b_[i]->SetParent(&form_);
      // A sits at (440, 256) and B at (328, 168), so A's client point (-112, -88) lands on B's
      // origin, which the "released over B" case uses.
      b_[i]->SetBounds(i == 0 ? 440 : 328, i == 0 ? 256 : 168, i == 0 ? 81 : 193, 25);
      // i is captured by value, so each handler checks and counts for its own button.
      b_[i]->OnClick = [this, i](TObject* sender) {
        EXPECT_EQ(sender, b_[i]);
        ++clicks_[i];
      };
    }
  }
  // Calls the shift-state hook with -1 after each test, since the event-sequence test sets it to 0
  // and the kShiftKey and kCtrlKey events change it.
  void TearDown() override { SetKeyboardShiftForTesting(-1); }

  // Delivers straight to the target with Perform, with no hit test, so a mouse release reaches the
  // button even at coordinates outside it, as a capture holder would get it.
  void Send(const Ev& e) {
    TCountingButton* b = b_[e.target];
    const LPARAM at = MAKELPARAM(e.x, e.y);
    // Win32 keystroke lParam bits: repeat count 1 in the low word, bit 30 for a key already down
    // (auto-repeat), bit 29 for Alt held, bit 31 for a key-up.
    const LPARAM first = 1, repeat = 1 | (LPARAM{1} << 30), alt = 1 | (LPARAM{1} << 29);
    const LPARAM up = 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    switch (e.kind) {
      case kDown: b->Perform(WM_LBUTTONDOWN, MK_LBUTTON, at); break;
      case kDbl: b->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, at); break;
      case kMove: b->Perform(WM_MOUSEMOVE, MK_LBUTTON, at); break;
      // wParam 0 says no mouse button is still held after the release.
      case kUp: b->Perform(WM_LBUTTONUP, 0, at); break;
      case kRDown: b->Perform(WM_RBUTTONDOWN, MK_RBUTTON, at); break;
      case kRUp: b->Perform(WM_RBUTTONUP, 0, at); break;
      case kKey: b->Perform(WM_KEYDOWN, static_cast<WPARAM>(e.vk), first); break;
      case kRepeat: b->Perform(WM_KEYDOWN, static_cast<WPARAM>(e.vk), repeat); break;
      case kKeyUp: b->Perform(WM_KEYUP, static_cast<WPARAM>(e.vk), up); break;
      case kAltKey: b->Perform(WM_SYSKEYDOWN, static_cast<WPARAM>(e.vk), alt); break;
      case kShiftKey:
      case kCtrlKey:
        // The modifier is set for this one key-down and then reset to 0, so later keys in the same
        // case see no modifier.
        SetKeyboardShiftForTesting(e.kind == kShiftKey ? ssShift : ssCtrl);
        b->Perform(WM_KEYDOWN, static_cast<WPARAM>(e.vk), first);
        SetKeyboardShiftForTesting(0);
        break;
      case kCancel: b->Perform(WM_CANCELMODE); break;
      case kCaptureLost: b->Perform(WM_CAPTURECHANGED, 0, 0x1234); break;  // another window has it
      case kFocus: b->Perform(WM_SETFOCUS); break;
      case kUnfocus: b->Perform(WM_KILLFOCUS); break;
      // Disable and hide are property changes on the button rather than messages.
      case kDisable: b->SetEnabled(false); break;
      case kHide: b->SetVisible(false); break;
      case kEnter: b->Perform(CM_MOUSEENTER); break;
      case kLeave: b->Perform(CM_MOUSELEAVE); break;
      case kThemeChanged: b->Perform(WM_THEMECHANGED); break;
    }
  }

  TForm form_{nullptr};
  // Filled by SetUp; index 0 is button A and 1 is button B, matching Ev::target and clicks_.
  TCountingButton* b_[2] = {};
  int clicks_[2] = {0, 0};
};

// Every case runs on a fresh pair of buttons, so no state carries between sequences.
TEST_F(ButtonStates, EventSequencesGiveTheirClicksAndNeverLeaveAPressBehind) {
  // No modifier held unless a kShiftKey or kCtrlKey event sets one.
  SetKeyboardShiftForTesting(0);
  const Case cases[] = {
      {"press and release inside", {Down(), Up()}, 1, 0},
      {"release outside", {Down(), Move(-3, 10), Up(0, -3, 10)}, 0, 0},
      {"release past the bottom right edge", {Down(), Move(81, 25), Up(0, 81, 25)}, 0, 0},
      {"release on the last pixel", {Down(), Move(80, 24), Up(0, 80, 24)}, 1, 0},
      {"out and back in", {Down(), Move(200, 10), Move(10, 10), Up()}, 1, 0},
      {"held and moved inside: no repeat", {Down(), Move(11, 10), Move(12, 11), Move(70, 20), Up(0, 70, 20)}, 1, 0},
      {"double-click is two clicks", {Down(), Up(), Dbl(), Up()}, 2, 0},
      {"a release with no press", {Up()}, 0, 0},
      {"right button alone", {E(kRDown), E(kRUp)}, 0, 0},
      {"right pressed during a left press", {Down(), E(kRDown), E(kRUp), Up()}, 1, 0},
      {"left pressed during a right press", {E(kRDown), Down(), Up(), E(kRUp)}, 1, 0},
      {"still held: pressed", {Down()}, 0, 0, true},
      {"held outside: not pressed", {Down(), Move(300, 10)}, 0, 0, false},
      {"cancel mode", {Down(), E(kCancel), Up()}, 0, 0},
      {"capture taken by another window", {Down(), E(kCaptureLost), Up()}, 0, 0},
      {"disabled while held", {Down(), E(kDisable), Up()}, 0, 0},
      {"hidden while held", {Down(), E(kHide), Up()}, 0, 0},
      {"focus lost while held", {Down(), E(kUnfocus), Up()}, 0, 0},
      // The capture holder gets the release, at coordinates outside itself.
      {"pressed on A, released over B", {Down(), Move(-112, -88), Up(0, -112, -88)}, 0, 0},
      {"disabled: nothing clicks",
       {E(kDisable), Down(), Up(), K(kKey, VK_RETURN), K(kKey, VK_SPACE), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"hidden: nothing clicks",
       {E(kHide), Down(), Up(), K(kKey, VK_RETURN), K(kKey, VK_SPACE), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"Space", {K(kKey, VK_SPACE), K(kKeyUp, VK_SPACE)}, 1, 0},
      {"Space held: pressed, no click yet", {K(kKey, VK_SPACE)}, 0, 0, true},
      {"Space auto-repeat clicks once", {K(kKey, VK_SPACE), K(kRepeat, VK_SPACE), K(kRepeat, VK_SPACE),
                                         K(kKeyUp, VK_SPACE)}, 1, 0},
      {"Alt+Space", {K(kAltKey, VK_SPACE), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"Space key-up with no key-down", {K(kKeyUp, VK_SPACE)}, 0, 0},
      {"Space up twice", {K(kKey, VK_SPACE), K(kKeyUp, VK_SPACE), K(kKeyUp, VK_SPACE)}, 1, 0},
      {"Space held while the focus moves on",
       {E(kFocus), K(kKey, VK_SPACE), E(kUnfocus), E(kFocus, 1), K(kKeyUp, VK_SPACE, 1)}, 0, 0},
      {"Space held, cancel mode", {K(kKey, VK_SPACE), E(kCancel), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"Space held, disabled", {K(kKey, VK_SPACE), E(kDisable), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"Space then mouse, released inside", {K(kKey, VK_SPACE), Down(), Up(), K(kKeyUp, VK_SPACE)}, 1, 0},
      {"Space then mouse, released outside",
       {K(kKey, VK_SPACE), Down(), Move(-9, 0), Up(0, -9, 0), K(kKeyUp, VK_SPACE)}, 0, 0},
      {"mouse then Space, released inside", {Down(), K(kKey, VK_SPACE), K(kKeyUp, VK_SPACE), Up()}, 1, 0},
      {"Enter", {K(kKey, VK_RETURN)}, 1, 0},
      {"Enter auto-repeat clicks every time", {K(kKey, VK_RETURN), K(kRepeat, VK_RETURN), K(kRepeat, VK_RETURN),
                                               K(kKeyUp, VK_RETURN)}, 3, 0},
      {"Shift+Enter", {K(kShiftKey, VK_RETURN)}, 0, 0},
      {"Ctrl+Enter", {K(kCtrlKey, VK_RETURN)}, 0, 0},
      {"Alt+Enter", {K(kAltKey, VK_RETURN)}, 0, 0},
      {"Shift+Space still presses", {K(kShiftKey, VK_SPACE), K(kKeyUp, VK_SPACE)}, 1, 0},
      {"Escape", {K(kKey, VK_ESCAPE), K(kKeyUp, VK_ESCAPE)}, 0, 0},
      {"a letter", {K(kKey, 'C'), K(kKeyUp, 'C')}, 0, 0},
      {"keys on B click only B", {K(kKey, VK_RETURN, 1), K(kKey, VK_SPACE, 1), K(kKeyUp, VK_SPACE, 1)}, 0, 2},
      {"hover does not press", {E(kEnter), Move(10, 10), E(kLeave)}, 0, 0},
  };
  for (const Case& c : cases) {
    // SetUp puts a new pair into b_ on the same form; the pair is deleted and the counters zeroed
    // after the checks below.
    SetUp();  // fresh buttons on the same form
    for (const Ev& e : c.events) Send(e);
    EXPECT_EQ(clicks_[0], c.clicks_a) << c.what;
    EXPECT_EQ(clicks_[1], c.clicks_b) << c.what;
    // Only A's end state varies by case; B must never be left pressed.
    EXPECT_EQ(b_[0]->DrawFlags().pressed, c.pressed_a) << c.what;
    EXPECT_FALSE(b_[1]->DrawFlags().pressed) << c.what;
    delete b_[0];
    delete b_[1];
    clicks_[0] = clicks_[1] = 0;
  }
  // One more pair so b_ holds live buttons after the loop for the rest of the fixture's life.
  SetUp();
}

// TSeButtonFlags fields are, in order, pressed, focused, hot and enabled.
TEST_F(ButtonStates, PressTakesTheFocusAndFlagsFollowFocusHoverAndEnabled) {
  form_.SetActiveControl(b_[1]);
  Send(Down());
  // A mouse press on A makes it the form's active control, taking the focus from B.
  EXPECT_EQ(form_.ActiveControl(), b_[0]);
  Send(Up());
  // The focused flag stays false after the press; it is set by the WM_SETFOCUS that kFocus
  // delivers next.
  EXPECT_EQ(b_[0]->DrawFlags(), (TSeButtonFlags{false, false, false, true}));
  Send(E(kFocus));
  Send(E(kEnter));
  EXPECT_EQ(b_[0]->DrawFlags(), (TSeButtonFlags{false, true, true, true}));
  Send(E(kLeave));
  Send(E(kUnfocus));
  Send(E(kDisable));
  // Disabling clears every flag, with hover and focus already left just before.
  EXPECT_EQ(b_[0]->DrawFlags(), (TSeButtonFlags{false, false, false, false}));
  // A press on a disabled button does not take the focus.
  form_.SetActiveControl(b_[1]);
  Send(Down());
  EXPECT_EQ(form_.ActiveControl(), b_[1]);
}

// Each step's expected repaint count: moves that keep the pressed look ask for none, and each
// change of look asks for exactly one.
TEST_F(ButtonStates, RepaintsOnlyWhenTheLookChanges) {
  TCountingButton& a = *b_[0];
  struct Step {
    Ev ev;
    int repaints;
  };
  const Step steps[] = {
      {Down(), 1},            // pressed
      {Move(11, 11), 0},      // still inside
      {Move(12, 12), 0},
      {Move(100, 12), 1},     // out: normal
      {Move(120, 12), 0},     // still out
      {Move(20, 12), 1},      // back in: pressed
      {Up(0, 20, 12), 1},     // released: normal
      {E(kEnter), 1},         // hover: the themed look changes
      {E(kLeave), 1},
      {E(kFocus), 1},
      {E(kUnfocus), 1},
      {E(kThemeChanged), 1},  // the desktop's look changed: repaint in the new one
  };
  for (const Step& s : steps) {
    const int before = a.invalidated;
    Send(s.ev);
    // The step's index is its pointer's distance from the array's start, so a failure names which
    // step repainted wrongly.
    EXPECT_EQ(a.invalidated - before, s.repaints) << "step " << (&s - steps);
  }
}

}  // namespace
