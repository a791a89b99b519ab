// X11 backend: the program's accessible tree handed to assistive technologies through the
// AT-SPI bridge (src/atspi/). Nothing happens before the first frame is on the screen; then
// the bus the desktop announces on the root window (AT_SPI_BUS) is used, or else the session
// bus is asked once whether accessibility is on. libdbus is loaded only once there is an
// accessibility bus to open.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "atspi/bridge.h"
#include "x11_backend.h"

namespace plat {
namespace x11 {
namespace {

AccessibleTree* g_tree = nullptr;
bool g_started = false;

class Host : public atspi::BridgeHost {
 public:
  AccessibleTree* Tree() override { return g_tree; }
  bool ToScreen(HWND window, const Rect& r, Rect* out) override {
    WindowRecord* w = RecordOf(window);
    if (!w) return false;
    const Point o = DeviceScreenOriginOf(w);
    *out = Rect{o.x + Dev(r.left), o.y + Dev(r.top), o.x + Dev(r.right), o.y + Dev(r.bottom)};
    return true;
  }
  bool TopLevelOrigin(HWND window, Point* origin) override {
    WindowRecord* w = RecordOf(window);
    if (!w) return false;
    *origin = DeviceScreenOriginOf(TopLevelOf(w));
    return true;
  }
};

Host g_host;
std::unique_ptr<atspi::Bridge> g_bridge;

// The accessibility bus's address as the desktop's bus launcher put it on the root window.
std::string RootBusAddress() {
  const Atom atom = XInternAtom(state.display, "AT_SPI_BUS", True);  // never made by us
  if (atom == 0) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XErrorTrap trap;
  std::string address;
  if (XGetWindowProperty(state.display, state.root, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8)
    address.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return address.substr(0, address.find('\0'));
}

}  // namespace

bool StartAccessibilityWhenDue() {
  if (g_started || !state.first_frame_painted || !state.display) return false;
  g_started = true;
  if (!g_tree) return true;
  const std::string a11y = RootBusAddress();
  const std::string session = atspi::SessionBusAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
  if (a11y.empty() && session.empty()) return true;
  // libdbus is loaded for the accessibility bus only: the session bus's one question is asked
  // without it.
  g_bridge = std::make_unique<atspi::Bridge>(&g_host, nullptr);
  g_bridge->Start(a11y, session);
  if (g_bridge->phase() == atspi::Phase::kOff) g_bridge.reset();
  return true;
}

void AddAccessibilityPollFds(std::vector<pollfd>* fds, int* timeout_ms) {
  if (g_bridge) g_bridge->AddPollFds(fds, timeout_ms);
}

void HandleAccessibilityPoll(const pollfd* fds, size_t count) {
  if (!g_bridge) return;
  g_bridge->HandlePoll(fds, count);
  if (g_bridge->phase() == atspi::Phase::kOff) g_bridge.reset();
}

void StopAccessibility() {
  g_bridge.reset();
  g_started = false;
}

}  // namespace x11

using namespace x11;

void SetAccessibleTree(AccessibleTree* tree) {
  g_tree = tree;
  if (!tree) g_bridge.reset();
}

void NotifyAccessibleEvent(AccessibleId id, AccessibleEvent event) {
  if (g_bridge && id) g_bridge->Notify(id, event);
}

bool AccessibilityActive() { return g_bridge && g_bridge->phase() == atspi::Phase::kRegistered; }

}  // namespace plat
