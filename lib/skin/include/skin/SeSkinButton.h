// The push-button pack: its control base (settings and the paint buffer), its button base
// (the press, hover, focus and keyboard state machine) and the skinnable push button (the
// looks). Used without a skin engine, so the button draws the desktop's themed look or the
// classic face.
#pragma once

#include <string>

#include "vcl/Controls.h"

namespace skin {

enum TSePerformance { kspNoBuffer, kspSharedBuffer, kspDoubleBuffer };
enum TSeButtonState { kbsNormal, kbsPressed };

class TSeCustomControl : public vcl::TWinControl {
 public:
  explicit TSeCustomControl(vcl::TComponent* AOwner);
  VCL_CLASS_NAME(TSeCustomControl)
  // kspDoubleBuffer: every paint is composed in a fresh 32-bit buffer of the control's size
  // and copied to the window in one step; kspSharedBuffer: in one buffer kept for all
  // controls; kspNoBuffer: straight into the window's paint surface.
  TSePerformance Performance = kspDoubleBuffer;
  // false: the face is first filled with the control's colour.
  bool Transparent = false;
  // The name a skin engine would look up; no engine is assigned, so nothing uses it.
  std::string SkinObject;

  // Paints the whole control through its buffer into `canvas`, whose coordinates are the
  // control's own: what a paint message does, reachable for tests and benchmarks.
  void PaintTo(vcl::TCanvas& canvas) { PaintWindow(canvas); }

 protected:
  // The look, drawn over the whole control in its own coordinates.
  virtual void Paint(vcl::TCanvas& canvas) = 0;
  void PaintWindow(vcl::TCanvas& canvas) override;
  // The paint covers every pixel: erasing first would only flicker, and reading the window
  // back would only cost a round trip.
  void EraseBackground(vcl::TCanvas&, const plat::Rect&) override {}
  bool PaintsEveryPixel() const override { return !Transparent; }

 private:
  // PaintWindow's buffer on a scaled window's surface.
  void PaintScaledBuffer(vcl::TCanvas& window);
};

// The four flags a button's look depends on.
struct TSeButtonFlags {
  bool pressed = false;
  bool focused = false;
  bool hot = false;
  bool enabled = true;
  bool operator==(const TSeButtonFlags&) const = default;
};

class TSeCustomButton : public TSeCustomControl {
 public:
  explicit TSeCustomButton(vcl::TComponent* AOwner);
  VCL_CLASS_NAME(TSeCustomButton)
  // The press state: kbsPressed while the mouse holds the button down inside it or Space is
  // down on it (and at start, if the description says so).
  TSeButtonState State = kbsNormal;
  bool BlackAndWhiteGlyph = false;
  bool WordWrap = false;
  bool ShowCaption = true;  // acts only under a skin
  bool ShowGlyph = true;    // acts only under a skin
  bool Default = false;
  bool Cancel = false;

  TSeButtonFlags DrawFlags() const { return {State == kbsPressed, focused_, hot_, Enabled()}; }
  // Raises OnClick, but never for a disabled or hidden button.
  void Click() override;

  // A push button, read out by its caption; its action "click" does what a click does.
  bool GetAccessibleRole(plat::AccessibleRole* role) const override {
    *role = plat::AccessibleRole::kPushButton;
    return true;
  }
  std::string AccessibleAction() const override { return CanClick() ? "click" : ""; }
  void DoAccessibleAction() override { Click(); }
  uint32_t AccessibleStates() const override {
    return TSeCustomControl::AccessibleStates() | (Default ? plat::ACC_DEFAULT : 0u);
  }

 protected:
  // The state machine. The mouse: a left press inside takes the focus and the capture and
  // tracks; the look is pressed only while the pointer is inside; a release inside clicks once.
  // Space: pressed on key-down (not with Alt), clicks on key-up if the press began here. Enter:
  // clicks on every key-down with no modifier. Anything that takes the press away (cancel
  // mode, lost capture or focus, disabled, hidden) ends it without a click.
  void MouseDown(vcl::TMouseButton b, int x, int y) override;
  void MouseUp(vcl::TMouseButton b, int x, int y) override;
  void MouseMove(int x, int y) override;
  void KeyDown(int& key, vcl::TShiftState shift) override;
  void KeyUp(int& key, vcl::TShiftState shift) override;
  void DoEnter() override;
  void DoExit() override;
  void Dispatch(vcl::TMessage& Message) override;
  // Ends a mouse or Space press without a click.
  void EndPress();

 private:
  bool CanClick() const { return Enabled() && Visible(); }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  void SetPressed(bool pressed);  // repaints only on a change
  void SetHot(bool hot);
  bool tracking_ = false;    // the left mouse button went down here and has not come up
  bool space_down_ = false;  // Space went down here and has not come up
  bool focused_ = false;
  bool hot_ = false;
};

class TSeSkinButton : public TSeCustomButton {
 public:
  explicit TSeSkinButton(vcl::TComponent* AOwner);
  ~TSeSkinButton() override;
  VCL_CLASS_NAME(TSeSkinButton)

 protected:
  // The themed look when the desktop is themed, else the classic face; then the caption.
  void Paint(vcl::TCanvas& canvas) override;
  void Dispatch(vcl::TMessage& Message) override;

 private:
  void PaintThemed(vcl::TCanvas& canvas, const TSeButtonFlags& f);
  void PaintClassic(vcl::TCanvas& canvas, const TSeButtonFlags& f);
  void PaintCaption(vcl::TCanvas& canvas, const TSeButtonFlags& f);
  plat::HTHEME theme_ = nullptr;
};

}  // namespace skin
