// X11 backend: the desktop's XSETTINGS manager. A desktop announces its theme through the
// manager that owns the _XSETTINGS_S<screen> selection: its window's _XSETTINGS_SETTINGS
// property holds Net/ThemeName. The watch follows a manager that starts later (the MANAGER
// message on the root), changed settings (PropertyNotify on the owner) and a manager that goes
// (DestroyNotify of the owner); when IsThemeActive()'s answer changes every window of the
// program gets WM_THEMECHANGED, as on Windows.
//
// Malformed settings count as no theme (the classic look), never as an error. Xft/DPI, with
// GDK_SCALE and the Xft.dpi resource, gives the desktop's scale, read once at start-up: like a
// Windows program that declares no DPI awareness, the program does not follow a later change.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scale.h"
#include "x11_backend.h"
#include "xsettings.h"

namespace plat::x11 {

namespace {

// The settings on the owner's window; none when the property is missing, not readable (the
// owner went away meanwhile) or malformed.
std::optional<xsettings::Settings> ReadSettings(::Window owner) {
  // The property is written whole by the manager; a few kB at most in practice, 1 MB at most
  // here.
  constexpr long kMaxLongs = 256 * 1024;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = state.atoms.xsettings_settings;
  const int status = XGetWindowProperty(state.display, owner, property, 0, kMaxLongs, False,
                                        property, &type, &format, &n, &after, &data);
  std::optional<xsettings::Settings> settings;
  if (status == Success && data != nullptr && type == property && format == 8 && after == 0) {
    xsettings::ParseResult result = xsettings::Parse(std::span<const uint8_t>(data, n));
    settings = std::move(result.settings);
  }
  if (data != nullptr) XFree(data);
  return settings;
}

// Stops watching a former owner: its window gets back the events we selected on it before
// (none, unless it is a window we watch for another reason, such as the root). It may be gone.
void Unwatch(::Window owner, long mask_before) {
  if (owner != None) XSelectInput(state.display, owner, mask_before);
}

// Watches the owner's window for its destruction and its settings, adding to what we select on
// it already: a selection replaces our client's whole mask on that window. False: the window
// is gone.
bool Watch(::Window owner, long* mask_before) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(state.display, owner, &wa)) return false;
  *mask_before = wa.your_event_mask;
  XSelectInput(state.display, owner, wa.your_event_mask | StructureNotifyMask | PropertyChangeMask);
  return true;
}

// The owner of the selection when it is a settings manager's. Anyone can take the selection
// and name any window: a window of ours is no settings manager, and selecting the watch's events
// on it would replace the input events the program selected there.
::Window CurrentOwner() {
  const ::Window owner = XGetSelectionOwner(state.display, state.atoms.xsettings_selection);
  return owner != None && RecordOfXWindow(owner) == nullptr ? owner : None;
}

// Finds the current owner of the selection, watches its window and reads its settings.
void Refresh() {
  DesktopSettings& desktop = state.desktop;
  // The owner is asked for again once its window is watched: a manager that went in between
  // (its selection then has no owner) is not mistaken for one that runs. The server is not
  // grabbed for this: that would stall the whole desktop.
  ::Window owner = CurrentOwner();
  for (int tries = 0; owner != desktop.owner && tries < 4; ++tries) {
    Unwatch(desktop.owner, desktop.owner_mask_before);
    desktop.owner = None;
    long mask_before = 0;
    const bool watched = owner != None && Watch(owner, &mask_before);
    const ::Window again = CurrentOwner();
    if (watched && again == owner) {
      desktop.owner = owner;
      desktop.owner_mask_before = mask_before;
      break;
    }
    if (watched) Unwatch(owner, mask_before);
    owner = again;
  }
  const std::optional<xsettings::Settings> settings =
      desktop.owner != None ? ReadSettings(desktop.owner) : std::nullopt;
  desktop.themed = settings && xsettings::AnnouncesTheme(*settings);
  desktop.xft_dpi.reset();
  if (settings) {
    const xsettings::Setting* dpi = settings->Find("Xft/DPI");
    if (dpi && dpi->type == xsettings::Setting::Type::Integer) desktop.xft_dpi = dpi->integer;
  }
}

// Every window of the program, parents before their children, each if it still exists.
void BroadcastThemeChanged() {
  std::vector<uint32_t> ids;
  ids.reserve(state.windows.size());
  for (const auto& [id, record] : state.windows) ids.push_back(id);
  for (uint32_t id : ids) {
    if (RecordById(id) != nullptr) SendMessage(HandleOf(id), WM_THEMECHANGED, 0, 0);
  }
}

}  // namespace

void StartSettingsWatch() {
  // A manager that starts later announces itself with a MANAGER message to the root window.
  XSelectInput(state.display, state.root, StructureNotifyMask);
  Refresh();
}

double ReadDesktopScale() {
  const char* gdk_scale = std::getenv("GDK_SCALE");
  const char* resources = XResourceManagerString(state.display);  // RESOURCE_MANAGER as Xlib read it
  return scaling::DesktopScale(gdk_scale ? std::optional<std::string_view>(gdk_scale) : std::nullopt,
                               state.desktop.xft_dpi,
                               resources ? std::optional<std::string_view>(resources) : std::nullopt);
}

bool HandleSettingsEvent(const XEvent& ev) {
  const DesktopSettings& desktop = state.desktop;
  bool ours = false;
  switch (ev.type) {
    case ClientMessage:
      ours = ev.xclient.window == state.root && ev.xclient.message_type == state.atoms.manager &&
             ev.xclient.format == 32 &&
             static_cast<Atom>(ev.xclient.data.l[1]) == state.atoms.xsettings_selection;
      break;
    case PropertyNotify:
      ours = desktop.owner != None && ev.xproperty.window == desktop.owner &&
             ev.xproperty.atom == state.atoms.xsettings_settings;
      break;
    case DestroyNotify:
      // Another manager may already own the selection: it is looked up again.
      ours = desktop.owner != None && ev.xdestroywindow.window == desktop.owner;
      break;
    default:
      break;
  }
  if (!ours) return false;
  if (ev.type == DestroyNotify) state.desktop.owner = None;  // nothing to put back on a window that is gone
  const bool before = IsThemeActive();
  Refresh();
  if (IsThemeActive() != before) BroadcastThemeChanged();
  return true;
}

}  // namespace plat::x11
