// Which monitor is the primary one: a pure function of what the server reports, so that every
// case can be tested without a display.
#pragma once

#include <vector>

#include "platform/surface.h"

namespace plat::x11 {

struct MonitorArea {
  Rect rect;  // root coordinates
  bool primary = false;
};

// RandR 1.5 monitors first: the one marked primary; with none marked, the one that holds the
// root's origin; else the first. Without RandR monitors, Xinerama's screen 0; without either,
// the root itself. Empty areas count as absent.
Rect ChoosePrimaryMonitor(const std::vector<MonitorArea>& randr_monitors, const std::vector<Rect>& xinerama_screens,
                          const Rect& root);

}  // namespace plat::x11
