// The X11 backend's key state against a real X server (the harness's Xvfb, no window manager):
// GetKeyState answers for the key message being handled, as Windows does, with the modifiers
// the server reported with that key's event. Keys released since, or a modifier whose own event
// went to another window, change nothing about it.
// gtest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "x11_backend_suite.h"
#include "x_harness.h"

using namespace plat;
using x11test::PumpPending;
using x11test::PumpUntil;

namespace {

constexpr int VK_F5 = VK_F1 + 4;

// A key message as its window handled it: Shift and Ctrl are what GetKeyState answered then.
struct Seen {
  UINT msg = 0;
  int vk = 0;
  bool shift = false;
  bool ctrl = false;
};

class KeyRecorder : public WindowProc {
 public:
  std::vector<Seen> seen;
  std::function<void()> on_tab_down;  // runs first while the Tab's WM_KEYDOWN is handled
  LRESULT OnWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
      if (msg == WM_KEYDOWN && w == VK_TAB && on_tab_down) on_tab_down();
      seen.push_back(Seen{msg, static_cast<int>(w), GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0});
    }
    return DefWindowProc(h, msg, w, l);
  }
  const Seen* Find(UINT msg, int vk) const {
    for (const Seen& s : seen)
      if (s.msg == msg && s.vk == vk) return &s;
    return nullptr;
  }
};

class X11Keys : public x11test::X11BackendSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsInitialized());
    x_ = std::make_unique<xh::XConn>(server_->display());
    CreateParams top;
    top.class_name = "TKeyTest";
    top.style = WS_POPUP | WS_VISIBLE;
    top.rect = Rect{0, 0, 100, 60};
    top.proc = &recorder_;
    hwnd_ = CreateWindowEx(top);
    ASSERT_NE(hwnd_, nullptr);
    SetFocus(hwnd_);
    ASSERT_TRUE(PumpUntil([&] {
      const auto found = x_->FindByClass("TKeyTest");
      ours_ = found.empty() ? 0 : found[0];
      return ours_ != 0 && x_->Viewable(ours_);
    })) << "the test window was not mapped";
    // Another client's window, which takes the keyboard when a case says so.
    other_ = XCreateSimpleWindow(x_->dpy(), x_->root(), 200, 0, 100, 60, 0, 0, 0);
    XMapWindow(x_->dpy(), other_);
    x_->Sync();
    ASSERT_TRUE(x_->WaitUntil([&] { return x_->Viewable(other_); }));
    FocusOn(ours_);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == hwnd_; }));
  }

  void TearDown() override {
    DestroyWindow(hwnd_);
    PumpPending();
    XDestroyWindow(x_->dpy(), other_);
    x_->Sync();
  }

  void FocusOn(Window w) {
    XSetInputFocus(x_->dpy(), w, RevertToParent, CurrentTime);
    x_->Sync();
  }

  // Handles everything sent so far: F5, tapped last, has come through once its release has.
  bool HandleAll() {
    x_->Tap({"F5"});
    return PumpUntil([&] { return recorder_.Find(WM_KEYUP, VK_F5) != nullptr; });
  }

  std::unique_ptr<xh::XConn> x_;
  KeyRecorder recorder_;
  HWND hwnd_ = nullptr;
  Window ours_ = 0, other_ = 0;
};

TEST_F(X11Keys, TheModifiersOfAKeyMessageAreThoseItsEventWasTypedWith) {
  enum Step { kFocusOurs, kFocusOther, kShiftDown, kShiftUp, kCtrlDown, kCtrlUp, kTab };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // all sent before the program handles any of them
    bool shift, ctrl;         // at the Tab's WM_KEYDOWN
  };
  const Case cases[] = {
      {"plain Tab", {kTab}, false, false},
      {"Shift released after the Tab, before either was handled", {kShiftDown, kTab, kShiftUp}, true, false},
      {"Ctrl released after the Tab, before either was handled", {kCtrlDown, kTab, kCtrlUp}, false, true},
      {"Shift pressed while another window had the keyboard",
       {kFocusOther, kShiftDown, kFocusOurs, kTab, kShiftUp}, true, false},
      {"Shift released while another window had the keyboard",
       {kShiftDown, kFocusOther, kShiftUp, kFocusOurs, kTab}, false, false},
      {"Ctrl pressed while another window had the keyboard",
       {kFocusOther, kCtrlDown, kFocusOurs, kTab, kCtrlUp}, false, true},
      {"Ctrl released while another window had the keyboard",
       {kCtrlDown, kFocusOther, kCtrlUp, kFocusOurs, kTab}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.seen.clear();
    for (Step s : c.steps) {
      switch (s) {
        case kFocusOurs: FocusOn(ours_); break;
        case kFocusOther: FocusOn(other_); break;
        case kShiftDown: x_->Key("Shift_L", true); break;
        case kShiftUp: x_->Key("Shift_L", false); break;
        case kCtrlDown: x_->Key("Control_L", true); break;
        case kCtrlUp: x_->Key("Control_L", false); break;
        case kTab: x_->Tap({"Tab"}); break;
      }
    }
    ASSERT_TRUE(HandleAll()) << "the keys did not come through";
    const Seen* tab = recorder_.Find(WM_KEYDOWN, VK_TAB);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->shift, c.shift);
    EXPECT_EQ(tab->ctrl, c.ctrl);
    // A modifier's own messages carry its new state; F5, after everything, sees none held.
    for (const Seen& s : recorder_.seen) {
      if (s.vk == VK_SHIFT) {
        EXPECT_EQ(s.shift, s.msg == WM_KEYDOWN);
      }
      if (s.vk == VK_CONTROL) {
        EXPECT_EQ(s.ctrl, s.msg == WM_KEYDOWN);
      }
    }
    const Seen* f5 = recorder_.Find(WM_KEYDOWN, VK_F5);
    ASSERT_NE(f5, nullptr);
    EXPECT_FALSE(f5->shift || f5->ctrl);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  }
}

TEST_F(X11Keys, ShiftReleasedWhileTheTabIsHandledStillHoldsForIt) {
  // The release reaches the server while the program handles the Tab: a key state read from
  // the keyboard as it is now would say Shift is up.
  recorder_.on_tab_down = [&] {
    recorder_.on_tab_down = nullptr;
    x_->Key("Shift_L", false);
  };
  x_->Key("Shift_L", true);
  x_->Tap({"Tab"});
  ASSERT_TRUE(HandleAll());
  const Seen* tab = recorder_.Find(WM_KEYDOWN, VK_TAB);
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->shift);
  const Seen* shift_up = recorder_.Find(WM_KEYUP, VK_SHIFT);
  ASSERT_NE(shift_up, nullptr) << "the release came through after the Tab";
  EXPECT_FALSE(shift_up->shift);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

}  // namespace
