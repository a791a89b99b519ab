// Win32 backend: the program's accessible tree. Windows asks each window for it with
// WM_GETOBJECT; until that is answered here, the system's own description of the windows
// (their class and text) is what assistive technologies see.
#include "platform/platform.h"

namespace plat {
namespace {
AccessibleTree* g_tree = nullptr;
}  // namespace

void SetAccessibleTree(AccessibleTree* tree) { g_tree = tree; }
void NotifyAccessibleEvent(AccessibleId, AccessibleEvent) {}
bool AccessibilityActive() { return false; }

}  // namespace plat
