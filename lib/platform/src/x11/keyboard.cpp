// X11 backend: key events to WM_KEYDOWN/WM_KEYUP (and the system-key variants) with Windows'
// virtual keys and lParam bits, the character TranslateMessage makes of a key, GetKeyState.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "x11_backend.h"

namespace plat {
namespace x11 {
namespace {

// Keysyms with a virtual key of their own; letters, digits, function keys and the keypad's
// digits are ranges, worked out below.
struct KeysymKey {
  KeySym keysym;
  int vk;
};
constexpr KeysymKey kKeysymKeys[] = {
    {XK_BackSpace, VK_BACK},  {XK_Tab, VK_TAB},          {XK_ISO_Left_Tab, VK_TAB},  {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN}, {XK_Shift_L, VK_SHIFT},    {XK_Shift_R, VK_SHIFT},     {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU},     {XK_Alt_R, VK_MENU},        {XK_Meta_L, VK_MENU},
    {XK_Meta_R, VK_MENU},     {XK_Pause, VK_PAUSE},      {XK_Caps_Lock, VK_CAPITAL}, {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},     {XK_Prior, VK_PRIOR},      {XK_Next, VK_NEXT},         {XK_End, VK_END},
    {XK_Home, VK_HOME},       {XK_Left, VK_LEFT},        {XK_Up, VK_UP},             {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},       {XK_Insert, VK_INSERT},    {XK_Delete, VK_DELETE},
    // The US layout's punctuation keys: VK_OEM_MINUS, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_PERIOD.
    {XK_minus, 0xBD},         {XK_equal, 0xBB},          {XK_comma, 0xBC},           {XK_period, 0xBE},
};

int VirtualKeyFromKeysym(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<int>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<int>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<int>('0' + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F24) return static_cast<int>(VK_F1 + (ks - XK_F1));
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<int>(0x60 + (ks - XK_KP_0));  // VK_NUMPAD0..9
  for (const KeysymKey& k : kKeysymKeys)
    if (k.keysym == ks) return k.vk;
  return 0;
}

// The keys Windows reports with the extended-key flag (lParam bit 24): the arrows and the block
// of six above them, the right-hand Ctrl and Alt, the keypad's Enter.
bool IsExtendedKey(KeySym ks) {
  switch (ks) {
    case XK_Left: case XK_Up: case XK_Right: case XK_Down:
    case XK_Prior: case XK_Next: case XK_End: case XK_Home: case XK_Insert: case XK_Delete:
    case XK_Control_R: case XK_Alt_R: case XK_Meta_R: case XK_KP_Enter:
      return true;
    default:
      return false;
  }
}

char32_t CharacterFromKeysym(KeySym ks) {
  if (ks == XK_Return || ks == XK_KP_Enter) return U'\r';
  if (ks == XK_Tab || ks == XK_ISO_Left_Tab) return U'\t';
  if (ks == XK_BackSpace) return 8;
  if (ks == XK_Escape) return 0x1B;
  if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return static_cast<char32_t>(ks);
  if ((ks & 0xFF000000) == 0x01000000) return static_cast<char32_t>(ks & 0x00FFFFFF);
  return 0;
}

// The modifier keys as the server had them when the key event was made (the event's state),
// so that a Shift pressed or released while another window had the keyboard, or whose own
// event a grab took, counts as well.
void TakeModifiers(unsigned x_state) {
  state.key_down[VK_SHIFT] = (x_state & ShiftMask) != 0;
  state.key_down[VK_CONTROL] = (x_state & ControlMask) != 0;
  state.key_down[VK_MENU] = (x_state & Mod1Mask) != 0;
}

// Keys go to the focused window, else to the active top-level.
uint32_t KeyTarget() {
  if (state.focus && RecordById(state.focus)) return state.focus;
  return state.active;
}

}  // namespace

// Key events wait in the queue as they came, in order with everything else, and become messages
// when they reach its front (as Windows does): the focus is that of that moment, after every
// earlier message was handled. A key typed right after the one that closes a message box goes
// to the window that has the focus again, not to the box that is gone.
// The event travels inside the queued message: lParam the X window, wParam the modifier state
// as the server reported it with the event, the key code and press or release, time and pt as
// they came. GetKeyState answers from that state, with the message's own key applied: the keys
// as they were when the message being handled was typed, not as they are by then.
void HandleKey(XKeyEvent& ev, bool down) {
  WindowRecord* w = RecordOfXWindow(ev.window);
  if (!w) return;
  if (down) NoteUserTime(w, ev.time);
  MSG m = MakeMessage(0, kKeyEvent, (WPARAM{ev.state} << 9) | (WPARAM{ev.keycode & 0xFFu} << 1) | (down ? 1 : 0),
                      static_cast<LPARAM>(ev.window), Point{ev.x_root, ev.y_root});
  m.time = static_cast<uint32_t>(ev.time);
  PostToQueue(m);
}

bool RouteKey(const MSG& queued, MSG* out) {
  XKeyEvent ev{};
  ev.type = (queued.wParam & 1) ? KeyPress : KeyRelease;
  ev.display = state.display;
  ev.window = static_cast<::Window>(queued.lParam);
  ev.root = state.root;
  ev.state = static_cast<unsigned>(queued.wParam >> 9);
  ev.keycode = static_cast<unsigned>((queued.wParam >> 1) & 0xFF);
  ev.time = queued.time;
  ev.x_root = queued.pt.x;
  ev.y_root = queued.pt.y;
  ev.same_screen = True;
  const bool down = ev.type == KeyPress;
  if (!RecordOfXWindow(ev.window)) return false;
  KeySym ks = XLookupKeysym(&ev, 0);
  const int vk = VirtualKeyFromKeysym(ks);
  if (!vk) return false;
  TakeModifiers(ev.state);
  const bool repeat = down && state.key_down[vk];
  if (down && !repeat) state.key_toggled[vk] = !state.key_toggled[vk];
  state.key_down[vk] = down;
  const uint32_t target = KeyTarget();
  WindowRecord* t = RecordById(target);
  if (!t || !IsEnabledWithAncestors(t) || !IsEnabledWithAncestors(TopLevelOf(t))) return false;
  const bool alt = (ev.state & Mod1Mask) || (vk == VK_MENU && down);
  const bool sys = (alt && !(ev.state & ControlMask)) || vk == VK_F10;
  LPARAM l = 1 | (static_cast<LPARAM>(ev.keycode & 0xFF) << 16);
  if (IsExtendedKey(ks)) l |= LPARAM{1} << 24;
  if (alt) l |= LPARAM{1} << 29;
  if (repeat || !down) l |= LPARAM{1} << 30;
  if (!down) l |= LPARAM{1} << 31;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  *out = MakeMessage(target, msg, static_cast<WPARAM>(vk), l, LogicalScreenPoint(ev.x_root, ev.y_root));
  if (down) {
    char buf[8];
    KeySym shifted = 0;
    XLookupString(&ev, buf, sizeof buf, &shifted, nullptr);
    char32_t ch = CharacterFromKeysym(shifted);
    if ((ev.state & ControlMask) && ch >= U'@' && ch < 0x80) ch = (ch & 0x1F);  // Ctrl+letter
    out->ch = ch;
  }
  return true;
}

}  // namespace x11

short GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  short s = x11::state.key_down[vk] ? static_cast<short>(0x8000) : 0;
  if (x11::state.key_toggled[vk]) s |= 1;
  return s;
}

}  // namespace plat
