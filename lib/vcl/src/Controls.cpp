// Controls and windowed controls: bounds, visibility, painting of windowless children, focus,
// tab order, and the message handling every window shares.
#include "vcl/Controls.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "platform/draw.h"
#include "vcl/Forms.h"

namespace vcl {
namespace {

// Maps each window handle to the control that owns it. CreateHandle fills it, and both
// DestroyHandle and the WM_NCDESTROY case erase from it, so FindControl answers null for a handle
// that is gone.
std::unordered_map<HWND, TWinControl*>& HandleMap() {
  static std::unordered_map<HWND, TWinControl*> m;
  return m;
}

// Every live control by its accessible id; ids are never reused, so a stale one finds nothing.
std::unordered_map<plat::AccessibleId, TControl*>& AccessibleMap() {
  static std::unordered_map<plat::AccessibleId, TControl*> m;
  return m;
}
// Advanced once per constructed control, so every control gets an id larger than any before it.
plat::AccessibleId g_next_accessible_id = 1;

// A negative value means the real keyboard is read; SetKeyboardShiftForTesting stores any other
// value.
int g_shift_for_testing = -1;

}  // namespace

// Shift and Ctrl come from the current key state (a negative GetKeyState means held) or from the
// testing override. Alt always comes from bit 29 of the key data.
TShiftState KeyDataToShiftState(LPARAM key_data) {
  TShiftState s = 0;
  if (g_shift_for_testing >= 0) {
    // Only the Shift and Ctrl bits of the override are kept, so an override cannot fake Alt.
    s = static_cast<TShiftState>(g_shift_for_testing) & (ssShift | ssCtrl);
  } else {
    if (plat::GetKeyState(plat::VK_SHIFT) < 0) s |= ssShift;
    if (plat::GetKeyState(plat::VK_CONTROL) < 0) s |= ssCtrl;
  }
  if (key_data & (LPARAM{1} << 29)) s |= ssAlt;
  return s;
}

void SetKeyboardShiftForTesting(int shift) { g_shift_for_testing = shift; }

// Computes v*m/d in 64 bits, rounding halves away from zero, and gives -1 for a zero divisor or a
// result outside ±INT_MAX. Example: MulDiv(5, 3, 2) adds half = 1 to 15 to get 16/2 = 8, and
// MulDiv(-5, 3, 2) gives -16/2 = -8.
int MulDiv(int v, int m, int d) {
  if (d == 0) return -1;
  const long long product = static_cast<long long>(v) * m;
  // Half the divisor's magnitude, whatever the divisor's sign, so rounding depends only on the
  // product's sign.
  const long long half = d > 0 ? d / 2 : -(d / 2);
  const long long q = (product >= 0 ? product + half : product - half) / d;
  return q > INT_MAX || q < -INT_MAX ? -1 : static_cast<int>(q);
}

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), accessible_id_(g_next_accessible_id++) {
  // Registered here and erased in the destructor, so FindByAccessibleId only ever finds controls
  // that are still alive.
  AccessibleMap()[accessible_id_] = this;
}

TControl::~TControl() {
  // Leaves the map first, so a lookup made while the rest of the teardown runs cannot reach this
  // half-destroyed control.
  AccessibleMap().erase(accessible_id_);
  if (Application) Application->ControlDestroying(this);
  // Unlinks from the parent so that its controls_ keeps no dangling pointer.
  if (parent_) parent_->RemoveControl(this);
}

// parent_ is never assigned here: InsertControl and RemoveControl set and clear it. A null parent
// only detaches. The font is copied only while ParentFont is set.
void TControl::SetParent(TWinControl* parent) {
  if (parent_ == parent) return;
  if (parent_) parent_->RemoveControl(this);
  if (parent) {
    parent->InsertControl(this);
    if (ParentFont) Font.Assign(parent->Font);
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Repaints the old rectangle before the fields change. Windowed controls skip this because
  // TWinControl::SetBounds moves their own window instead.
  if (!Loading && parent_ && visible_ && !IsWindowed()) Invalidate();  // the old place
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Repaints the new rectangle. TControl::Invalidate does nothing; TGraphicControl's version
  // repaints within the parent's window.
  if (!Loading && !IsWindowed()) Invalidate();
}

void TControl::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  // Repaints the whole parent so that the area the control uncovers is drawn again as well.
  if (!Loading && parent_) parent_->Invalidate();
  NotifyAccessible(v ? plat::AccessibleEvent::kShown : plat::AccessibleEvent::kHidden);
}

void TControl::SetEnabled(bool v) {
  if (enabled_ == v) return;
  enabled_ = v;
  // Sent before the repaint, so handlers of the message can change the look the repaint will show.
  Perform(CM_ENABLEDCHANGED);
  if (!Loading) Invalidate();
  NotifyAccessible(plat::AccessibleEvent::kStatesChanged);
}

void TControl::SetCaption(const std::u16string& text) {
  if (caption_ == text) return;
  caption_ = text;
  Perform(CM_TEXTCHANGED);
  if (!Loading) Invalidate();
  NotifyAccessible(plat::AccessibleEvent::kNameChanged);
}

TControl* TControl::FindByAccessibleId(plat::AccessibleId id) {
  auto it = AccessibleMap().find(id);
  return it == AccessibleMap().end() ? nullptr : it->second;
}

// A control is in the tree only if it has a role, every control up the chain is visible, and its
// top ancestor is a form that has been shown once.
bool TControl::InAccessibleTree() const {
  plat::AccessibleRole role;
  if (!GetAccessibleRole(&role)) return false;
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  const TCustomForm* f = ParentForm();
  return f && f->ShownOnce();
}

void TControl::NotifyAccessible(plat::AccessibleEvent event) const {
  // Silent while loading and whenever no accessibility client is active.
  if (!Loading && plat::AccessibilityActive()) plat::NotifyAccessibleEvent(accessible_id_, event);
}

// ACC_VISIBLE reflects only the control's own flag. ACC_ENABLED needs every ancestor enabled.
// ACC_SHOWING also needs every ancestor visible and the form's window visible and not minimized.
uint32_t TControl::AccessibleStates() const {
  uint32_t s = 0;
  if (visible_) s |= plat::ACC_VISIBLE;
  bool enabled = true, shown = true;
  for (const TControl* c = this; c; c = c->parent_) {
    enabled = enabled && c->enabled_;
    shown = shown && c->visible_;
  }
  if (enabled) s |= plat::ACC_ENABLED;
  const TCustomForm* f = ParentForm();
  if (shown && f && f->HandleAllocated() && plat::IsWindowVisible(f->HandleIfAllocated()) &&
      !plat::IsIconic(f->HandleIfAllocated()))
    s |= plat::ACC_SHOWING;
  // Focus states apply to windowed controls other than the form itself.
  if (const auto* w = dynamic_cast<const TWinControl*>(this); w && f != this) {
    if (w->TabStop) s |= plat::ACC_FOCUSABLE;
    if (w->Focused()) s |= plat::ACC_FOCUSED;
  }
  return s;
}

// Runs synchronously through the virtual WndProc, so subclass overrides see the message. The
// result is 0 unless a handler sets it.
LRESULT TControl::Perform(UINT msg, WPARAM wparam, LPARAM lparam) {
  TMessage m{msg, wparam, lparam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& Message) { Dispatch(Message); }
// A plain TControl ignores every message, so Perform on it returns 0.
void TControl::Dispatch(TMessage&) {}

void TControl::Invalidate() {}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Scales the left and right edges rather than the width, so controls that touch still touch.
// Example: left 11 and width 11 at 3/2 give left 17 and right MulDiv(22, 3, 2) = 33, so the width
// is 16. A neighbour at 22 moves to 33 and abuts exactly.
void TControl::ScaleBy(int m, int d) {
  const int l = MulDiv(left_, m, d), t = MulDiv(top_, m, d);
  SetBounds(l, t, MulDiv(left_ + width_, m, d) - l, MulDiv(top_ + height_, m, d) - t);
}

void TControl::Loaded() {
  // Runs after reading. A Font.* property clears ParentFont (see FontSetter), and only otherwise
  // is the parent's font taken here.
  if (ParentFont && parent_) Font.Assign(parent_->Font);
}

void TControl::ParentFontChanged() {
  if (ParentFont && parent_) {
    Font.Assign(parent_->Font);
    FontChanged();
  }
}

// Climbs to the topmost ancestor. The result is null when that ancestor is not a form, including a
// control with no parent that is not a form.
TCustomForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

void TGraphicControl::Invalidate() {
  // Bounds are in the parent's client coordinates. The final 0 asks for no background erase, and
  // nothing happens until the parent has a window.
  if (parent_ && parent_->HandleAllocated()) {
    const plat::Rect r = BoundsRect();
    plat::InvalidateRect(parent_->HandleIfAllocated(), &r, 0);
  }
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Owned components go first. What remains in controls_ is parented but not owned.
  DestroyComponents();
  // Children that this control parents but does not own go with it.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    // Unlinking before delete leaves the child's parent_ null, so its destructor does not call
    // RemoveControl on this control a second time.
    RemoveControl(c);
    delete c;
  }
  // Clears the form's record of the active control so it does not keep a pointer to this control.
  if (TCustomForm* f = ParentForm(); f && f != this && f->ActiveControl() == this) f->SetActiveControl(nullptr);
  DestroyHandle();
}

HWND TWinControl::Handle() {
  // Creates the window on first use. CreateParams relies on this to build parent windows before
  // their children.
  if (!handle_) CreateHandle();
  return handle_;
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  c->parent_ = this;
  // Only a control with no tab order yet (negative) is numbered. It gets the count of other
  // windowed siblings. Example: with two windowed siblings already present, the new one gets 2.
  if (auto* w = dynamic_cast<TWinControl*>(c); w && w->tab_order_ < 0) {
    int n = 0;
    for (TControl* o : controls_)
      if (o != c && o->IsWindowed()) ++n;
    w->tab_order_ = n;
  }
}

void TWinControl::RemoveControl(TControl* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
  c->parent_ = nullptr;
}

void TWinControl::SetTabOrder(int order) { tab_order_ = order; }

std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> list;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
  // The sort is stable, so controls with equal tab orders keep their insertion order.
  std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) { return a->tab_order_ < b->tab_order_; });
  return list;
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool check_tab_stop) const {
  std::vector<TWinControl*> list = TabList();
  if (list.empty()) return nullptr;
  if (!forward) std::reverse(list.begin(), list.end());
  auto it = std::find(list.begin(), list.end(), current);
  // When current is not in the list, the start is the last index, so the first step wraps round to
  // index 0.
  size_t start = it == list.end() ? list.size() - 1 : static_cast<size_t>(it - list.begin());
  // Each entry is visited once, wrapping round. Only the candidate's own flags are checked, not
  // its ancestors'. Example: with [A, B, C] and current B going forward, C is tried first, then A.
  for (size_t k = 1; k <= list.size(); ++k) {
    TWinControl* c = list[(start + k) % list.size()];
    if (c == current) continue;
    if (c->visible_ && c->enabled_ && (!check_tab_stop || c->TabStop)) return c;
  }
  return nullptr;
}

// A control without a window is never focused.
bool TWinControl::Focused() const { return handle_ && plat::GetFocus() == handle_; }

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  return true;
}

void TWinControl::SetFocus() {
  // Focus goes through the form. Without a form nothing happens.
  if (TCustomForm* f = ParentForm()) f->FocusControl(this);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  // Compared before the base call, which overwrites the fields it is compared against.
  const bool changed = left != left_ || top != top_ || width != width_ || height != height_;
  TControl::SetBounds(left, top, width, height);
  // Without a window there is nothing to move; CreateParams later reads the stored fields.
  if (changed && handle_) plat::SetWindowPos(handle_, nullptr, left_, top_, width_, height_, plat::SWP_NOZORDER | plat::SWP_NOACTIVATE);
}

void TWinControl::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  // SW_SHOWNA shows the window without activating it. Only controls with a parent show or hide
  // their window here.
  if (handle_ && parent_) plat::ShowWindow(handle_, v ? plat::SW_SHOWNA : plat::SW_HIDE);
  Perform(CM_VISIBLECHANGED, v ? 1 : 0);
  if (parent_) NotifyAccessible(v ? plat::AccessibleEvent::kShown : plat::AccessibleEvent::kHidden);
}

void TWinControl::SetEnabled(bool v) {
  // The base runs first, so CM_ENABLEDCHANGED and the repaint come before the window itself
  // changes.
  TControl::SetEnabled(v);
  if (handle_) plat::EnableWindow(handle_, v);
}

void TWinControl::Invalidate() {
  // The whole client area, with the background erased.
  if (handle_) plat::InvalidateRect(handle_, nullptr, 1);
}

void TWinControl::Update() {
  if (handle_) plat::UpdateWindow(handle_);
}

void TWinControl::ScaleBy(int m, int d) {
  for (TControl* c : controls_) c->ScaleBy(m, d);
  // Children are always scaled. The control's own bounds are scaled only when it has a parent.
  if (parent_) TControl::ScaleBy(m, d);
}

TControl* TWinControl::ControlAtPos(plat::Point pt, bool allow_disabled) const {
  // Searches backwards because later children are painted over earlier ones in PaintHandler, so
  // the topmost hit wins. Windowed children are skipped since they have windows of their own.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (c->IsWindowed() || !c->visible_ || (!allow_disabled && !c->enabled_)) continue;
    if (c->BoundsRect().Contains(pt)) return c;
  }
  return nullptr;
}

TWinControl* TWinControl::FindControl(HWND hwnd) {
  auto it = HandleMap().find(hwnd);
  return it == HandleMap().end() ? nullptr : it->second;
}

void TWinControl::CreateParams(TCreateParams& p) {
  p.ClassName = ClassName();
  p.Text = plat::Utf16ToUtf8(caption_);
  p.Style = plat::WS_CHILD | plat::WS_CLIPSIBLINGS | (TabStop ? plat::WS_TABSTOP : 0u) |
            (visible_ ? plat::WS_VISIBLE : 0u) | (enabled_ ? 0u : plat::WS_DISABLED);
  p.X = left_;
  p.Y = top_;
  p.Width = width_;
  p.Height = height_;
  // Calling parent_->Handle() creates the parent's window first, recursing up the chain as needed.
  p.Parent = parent_ ? parent_->Handle() : nullptr;
}

void TWinControl::CreateHandle() {
  TCreateParams p;
  CreateParams(p);
  if (handle_) return;  // the parent's creation may already have made this one
  plat::CreateParams cp;
  cp.class_name = p.ClassName;
  cp.text = p.Text;
  cp.style = p.Style;
  cp.ex_style = p.ExStyle;
  cp.class_style = p.ClassStyle;
  cp.rect = plat::Rect{p.X, p.Y, p.X + p.Width, p.Y + p.Height};
  // A child style puts the window inside its parent. Any other style makes the parent window the
  // owner.
  if (p.Style & plat::WS_CHILD)
    cp.parent = p.Parent;
  else
    cp.owner = p.Parent;
  cp.proc = this;
  handle_ = plat::CreateWindowEx(cp);
  // A failed creation leaves handle_ null and the map untouched.
  if (!handle_) throw EOutOfResources("Error creating window");
  HandleMap()[handle_] = this;
  // Windowed children get their windows next, so creation spreads down the subtree.
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  const HWND h = handle_;
  // The handle and the map entry are dropped before the window is destroyed. Removing the window
  // procedure keeps the destruction messages out of Dispatch.
  handle_ = nullptr;
  HandleMap().erase(h);
  plat::SetWindowProc(h, nullptr);
  // When the platform is not initialized, only the bookkeeping is dropped.
  if (plat::IsInitialized()) plat::DestroyWindow(h);
}

LRESULT TWinControl::OnWindowMessage(HWND, UINT msg, WPARAM wparam, LPARAM lparam) {
  TMessage m{msg, wparam, lparam, 0};
  // The guard every message passes: an exception never leaves a window procedure.
  try {
    WndProc(m);
  } catch (const std::exception& e) {
    if (Application) Application->HandleException(e);
  } catch (...) {
    if (Application) Application->HandleUnknownException();
  }
  // After an exception, the result is whatever WndProc had set before it threw, or 0.
  return m.Result;
}

void TWinControl::WndProc(TMessage& Message) { Dispatch(Message); }

void TWinControl::DefaultHandler(TMessage& Message) {
  // Without a window the result is 0.
  Message.Result = handle_ ? plat::DefWindowProc(handle_, Message.Msg, Message.WParam, Message.LParam) : 0;
}

void TWinControl::EraseBackground(TCanvas& canvas, const plat::Rect& r) {
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = Color;
  canvas.FillRect(r);
}

void TWinControl::PaintWindow(TCanvas&) {}

void TWinControl::PaintBackgroundFor(TCanvas& canvas, const plat::Rect& b) {
  // A second canvas on the same surface, with its origin shifted by b's top-left corner, gets this
  // control's background erase for the rectangle b.
  TCanvas here(canvas.Surface(), plat::Point{canvas.Origin().x + b.left, canvas.Origin().y + b.top});
  EraseBackground(here, b);
}

void TWinControl::PaintHandler() {
  plat::PaintStruct ps;
  // Opaque painting is chosen when the control reports that it paints every pixel.
  const plat::BOOL began = PaintsEveryPixel() ? plat::BeginPaintOpaque(handle_, &ps) : plat::BeginPaint(handle_, &ps);
  if (!began) throw EOutOfResources("Out of system resources");
  // Ensures EndPaint runs on every exit, including the early return and exceptions thrown by paint
  // code.
  struct EndGuard {
    HWND h;
    plat::PaintStruct* ps;
    ~EndGuard() { plat::EndPaint(h, ps); }
  } guard{handle_, &ps};
  const plat::Rect pr = ps.paint_rect;
  if (pr.Empty()) return;
  // The surface covers only the paint rectangle, and the origin maps it back to client
  // coordinates.
  TCanvas canvas(ps.surface, plat::Point{pr.left, pr.top});
  canvas.Font.Assign(Font);
  if (ps.erase) EraseBackground(canvas, pr);
  PaintWindow(canvas);
  // Windowless children, in creation order, each clipped to itself.
  for (TControl* c : std::vector<TControl*>(controls_)) {
    auto* gc = dynamic_cast<TGraphicControl*>(c);
    if (!gc || !gc->Visible()) continue;
    const plat::Rect b = gc->BoundsRect();
    const plat::Rect ix = b.Intersect(pr);
    if (ix.Empty()) continue;
    const plat::Surface32 sub =
        plat::SubSurface(ps.surface, plat::Rect{ix.left - pr.left, ix.top - pr.top, ix.right - pr.left, ix.bottom - pr.top});
    // The sub-surface is the overlap relative to the paint rectangle, and the origin is the
    // overlap's offset inside the child. Example: with a paint rect starting at x 50 and a child
    // at x 30, the sub-surface starts at column 0 with origin 20.
    TCanvas cc(sub, plat::Point{ix.left - b.left, ix.top - b.top});
    cc.Font.Assign(gc->Font);
    gc->Paint(cc);
  }
}

void TWinControl::Dispatch(TMessage& m) {
  using namespace plat;
  switch (m.Msg) {
    case WM_PAINT:
      PaintHandler();
      return;
    case WM_SETFOCUS:
      // The form records the control that has the focus. The form itself is never recorded as its
      // own active control.
      if (TCustomForm* f = ParentForm(); f && f != this) f->SetActiveControl(this);
      DoEnter();
      NotifyAccessible(plat::AccessibleEvent::kFocusGained);
      return;
    case WM_KILLFOCUS:
      DoExit();
      NotifyAccessible(plat::AccessibleEvent::kFocusLost);
      return;
    case CM_ACCESSIBLEACTION:
      DoAccessibleAction();
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      // A left double-click is reported as a left button press.
      const TMouseButton b = m.Msg == WM_RBUTTONDOWN ? mbRight : m.Msg == WM_MBUTTONDOWN ? mbMiddle : mbLeft;
      MouseDown(b, GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const TMouseButton b = m.Msg == WM_RBUTTONUP ? mbRight : m.Msg == WM_MBUTTONUP ? mbMiddle : mbLeft;
      MouseUp(b, GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      return;
    }
    case WM_MOUSEMOVE:
      MouseMove(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      int key = static_cast<int>(m.WParam);
      KeyDown(key, KeyDataToShiftState(m.LParam));
      // KeyDown may set the key to 0 to consume it. Otherwise the message goes on to
      // DefaultHandler.
      if (key == 0) return;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      int key = static_cast<int>(m.WParam);
      KeyUp(key, KeyDataToShiftState(m.LParam));
      if (key == 0) return;
      break;
    }
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: {
      // Navigation keys go to the form's dialog-key handling unless the control wants them.
      const int vk = static_cast<int>(m.WParam);
      const bool nav = vk == VK_TAB || vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN ||
                       vk == VK_RETURN || vk == VK_ESCAPE;
      m.Result = 0;
      if (nav && !WantsKey(vk))
        if (TCustomForm* f = ParentForm(); f && f->Perform(CM_DIALOGKEY, m.WParam, m.LParam) != 0) m.Result = 1;
      return;
    }
    case WM_NCDESTROY:
      // Only a window that another program destroyed gets here: DestroyHandle takes the window
      // procedure away first. The control forgets the handle and no longer shows, so it leaves
      // the focus order instead of making a new window when the focus comes its way.
      if (handle_) HandleMap().erase(handle_);
      handle_ = nullptr;
      visible_ = false;
      return;
    case CN_KEYUP:
    case CN_CHAR:
    case CN_SYSCHAR:
      // Key notifications the control does not use report 0 and skip DefaultHandler.
      m.Result = 0;
      return;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
    case CM_DIALOGKEY:
    case CM_ENABLEDCHANGED:
    case CM_VISIBLECHANGED:
    case CM_TEXTCHANGED:
      // Framework messages stop here; they never reach DefWindowProc.
      return;
    default:
      break;
  }
  DefaultHandler(m);
}

// ---- the property tables ----

namespace {

using Kind = dfm::Value::Kind;

TColor ReadColor(const dfm::Value& v) {
  TColor c = 0;
  // Accepts an integer or a named colour identifier. Anything else, including an unknown name,
  // throws EReadError.
  if (v.kind == Kind::Integer)
    c = static_cast<TColor>(v.integer);
  else if (v.kind != Kind::Ident || !IdentToColor(v.text, &c))
    throw EReadError("Invalid property value");
  return c;
}

// Font.* of a control: setting any of them means the control no longer follows its parent.
template <class F>
TPropertySetter FontSetter(F apply) {
  return [apply](TObject* o, const dfm::Value& v, TReadContext&) {
    // The dynamic_cast to a reference throws std::bad_cast when the object is not a TControl.
    auto& c = dynamic_cast<TControl&>(*o);
    c.ParentFont = false;
    apply(c.Font, v);
  };
}

void AddFontProperties(TClassInfo& ci) {
  ci.Property("Font.Name", FontSetter([](TFont& f, const dfm::Value& v) { f.Name = ReadString(v, "Font.Name"); }));
  ci.Property("Font.Height", FontSetter([](TFont& f, const dfm::Value& v) { f.Height = static_cast<int>(ReadInt(v, "Font.Height")); }));
  ci.Property("Font.Size", FontSetter([](TFont& f, const dfm::Value& v) {
    // Points become a negative pixel height at 96 pixels per inch. Example: size 8 gives MulDiv(8,
    // 96, 72) = (768 + 36) / 72 = 11, so Height is -11.
    f.Height = -MulDiv(static_cast<int>(ReadInt(v, "Font.Size")), 96, 72);
  }));
  ci.Property("Font.Color", FontSetter([](TFont& f, const dfm::Value& v) { f.Color = ReadColor(v); }));
  ci.Property("Font.Charset", FontSetter([](TFont& f, const dfm::Value& v) {
    if (v.kind == Kind::Integer) f.Charset = static_cast<int>(v.integer);
    else if (v.kind == Kind::Ident && v.IsIdent("DEFAULT_CHARSET")) f.Charset = 1;
    else if (v.kind == Kind::Ident && v.IsIdent("ANSI_CHARSET")) f.Charset = 0;
    else if (v.kind == Kind::Ident && v.IsIdent("GB2312_CHARSET")) f.Charset = 134;
    else throw EReadError("Invalid property value");
  }));
  ci.Property("Font.Style", FontSetter([](TFont& f, const dfm::Value& v) {
    if (v.kind != Kind::Set) throw EReadError("Invalid property value");
    // The set replaces the style: both flags are reset first. Underline and strike-out are
    // accepted but not kept.
    f.Bold = f.Italic = false;
    for (const std::string& s : v.set) {
      if (s == "fsBold") f.Bold = true;
      else if (s == "fsItalic") f.Italic = true;
      else if (s != "fsUnderline" && s != "fsStrikeOut") throw EReadError("Invalid property value");
    }
  }));
}

void RegisterControlClasses() {
  TClassInfo& control = RegisterClass("TControl", "TComponent", nullptr);
  control.Property("Left", IntProp(&TControl::SetLeft))
      .Property("Top", IntProp(&TControl::SetTop))
      .Property("Width", IntProp(&TControl::SetWidth))
      .Property("Height", IntProp(&TControl::SetHeight))
      .Property("ClientWidth", IntProp(&TControl::SetClientWidth))
      .Property("ClientHeight", IntProp(&TControl::SetClientHeight))
      .Property("Visible", BoolProp(&TControl::SetVisible))
      .Property("Enabled", BoolProp(&TControl::SetEnabled))
      .Property("Caption", [](TObject* o, const dfm::Value& v, TReadContext&) {
        dynamic_cast<TControl&>(*o).SetCaptionUtf8(ReadString(v, "Caption"));
      })
      .Property("Color", [](TObject* o, const dfm::Value& v, TReadContext&) {
        const TColor c = ReadColor(v);
        dynamic_cast<TControl&>(*o).Color = c;
      })
      .Property("ParentFont", BoolField(&TControl::ParentFont))
      .Property("ParentColor", BoolField(&TControl::ParentColor))
      .Property("OnClick", EventField(&TControl::OnClick))
      .Property("Hint", IgnoredProp())
      .Property("ShowHint", IgnoredProp())
      .Property("ParentShowHint", IgnoredProp());
  AddFontProperties(control);
  RegisterClass("TGraphicControl", "TControl", nullptr);
  RegisterClass("TWinControl", "TControl", nullptr)
      .Property("TabOrder", IntProp(&TWinControl::SetTabOrder))
      .Property("TabStop", BoolField(&TWinControl::TabStop));
}
// A namespace-scope object, constructed during static initialization with RegisterControlClasses
// as its argument.
TRegistrar g_registrar(&RegisterControlClasses);

}  // namespace

}  // namespace vcl
