// X11 backend: the primary monitor, read once at start-up as Windows does (a later change of
// monitors does not move windows): RandR 1.5 monitors, else Xinerama, else the root.
#include "monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include "x11_backend.h"

namespace plat::x11 {

// The RandR list is walked once: a monitor marked primary returns at once, while nonempty ones
// holding (0,0), and all nonempty ones, are kept in list order, so the first of each kind wins.
// E.g. an unmarked {0,0,1920,1080} and a marked {1920,0,3840,1080} give the second.
Rect ChoosePrimaryMonitor(const std::vector<MonitorArea>& randr_monitors, const std::vector<Rect>& xinerama_screens,
                          const Rect& root) {
  std::vector<Rect> with_origin, any;
  for (const MonitorArea& m : randr_monitors) {
    if (m.rect.Empty()) continue;
    if (m.primary) return m.rect;
    if (m.rect.Contains(Point{0, 0})) with_origin.push_back(m.rect);
    any.push_back(m.rect);
  }
  if (!with_origin.empty()) return with_origin.front();
  if (!any.empty()) return any.front();
  // Only the first Xinerama screen is looked at; when it is empty the root is used.
  if (!xinerama_screens.empty() && !xinerama_screens.front().Empty()) return xinerama_screens.front();
  return root;
}

Rect ReadPrimaryMonitor() {
  Display* const dpy = state.display;
  std::vector<MonitorArea> monitors;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Monitor objects need RandR 1.5; an older server leaves monitors empty, so Xinerama is asked
  // next.
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(dpy, state.root, True, &count)) {
      for (int i = 0; i < count; ++i)
        monitors.push_back(MonitorArea{Rect{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height},
                                       info[i].primary != 0});
      XRRFreeMonitors(info);
    }
  }
  std::vector<Rect> screens;
  // Xinerama is asked only when RandR gave no monitors.
  if (monitors.empty() && XineramaQueryExtension(dpy, &event_base, &error_base) && XineramaIsActive(dpy)) {
    int count = 0;
    if (XineramaScreenInfo* info = XineramaQueryScreens(dpy, &count)) {
      for (int i = 0; i < count; ++i)
        screens.push_back(Rect{info[i].x_org, info[i].y_org, info[i].x_org + info[i].width, info[i].y_org + info[i].height});
      XFree(info);
    }
  }
  const Rect root{0, 0, DisplayWidth(dpy, state.screen), DisplayHeight(dpy, state.screen)};
  return ChoosePrimaryMonitor(monitors, screens, root);
}

}  // namespace plat::x11
