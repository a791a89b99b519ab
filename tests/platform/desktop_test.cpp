// The X11 backend's choices about the desktop, as pure functions: which monitor is primary.
#include <gtest/gtest.h>

#include "x11/monitors.h"

using plat::Rect;
using plat::x11::ChoosePrimaryMonitor;
using plat::x11::MonitorArea;

namespace {

std::string Show(const Rect& r) {
  return std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" + std::to_string(r.left) + "+" +
         std::to_string(r.top);
}

}  // namespace

TEST(PrimaryMonitor, MarkedThenAtTheOriginThenFirstThenXineramaThenTheRoot) {
  const Rect root{0, 0, 3840, 1080};
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 3200, 1024};
  const Rect small_left{0, 0, 1280, 1024}, big_right{1280, 0, 3200, 1080};
  struct Case {
    const char* what;
    std::vector<MonitorArea> randr;
    std::vector<Rect> xinerama;
    Rect want;
  };
  const Case cases[] = {
      {"the marked one, though not at the origin", {{left, false}, {right, true}}, {}, right},
      {"none marked: the one at the origin", {{right, false}, {left, false}}, {}, left},
      {"none marked, the small one at the origin", {{small_left, false}, {big_right, false}}, {}, small_left},
      {"none marked, none at the origin: the first",
       {{Rect{100, 0, 900, 600}, false}, {Rect{900, 0, 1700, 600}, false}}, {}, Rect{100, 0, 900, 600}},
      {"empty monitors count as absent", {{Rect{0, 0, 0, 0}, true}, {right, false}}, {}, right},
      {"RandR before Xinerama", {{left, false}}, {right}, left},
      {"no RandR monitors: Xinerama screen 0", {}, {right, left}, right},
      {"no RandR monitors, an empty Xinerama screen 0: the root", {}, {Rect{}}, root},
      {"neither: the root", {}, {}, root},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(ChoosePrimaryMonitor(c.randr, c.xinerama, root)), Show(c.want)) << c.what;
}
