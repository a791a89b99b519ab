// X11 backend: the desktop's startup notification. A file manager or panel that starts the
// program sets DESKTOP_STARTUP_ID and shows a busy cursor until the program says, with a
// "remove" message on the root window, that its window is up. The ID's time is the launch's:
// the window manager compares it with what the user did meanwhile before it focuses our window.
#include "startup.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "x11_backend.h"

namespace plat::x11 {

unsigned long StartupIdTime(std::string_view id) {
  const size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = id.substr(at + 5);
  if (digits.empty() || digits.size() > 10) return 0;
  unsigned long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 0xFFFFFFFFull ? static_cast<unsigned long>(value) : 0;
}

std::string StartupRemoveMessage(std::string_view id) {
  std::string m = "remove: ID=\"";
  for (char c : id) {
    if (c == '"' || c == '\\') m += '\\';
    m += c;
  }
  m += '"';
  return m;
}

std::vector<std::array<char, 20>> StartupMessagePieces(std::string_view message) {
  std::vector<std::array<char, 20>> pieces;
  const size_t total = message.size() + 1;  // with the nul
  for (size_t at = 0; at < total; at += 20) {
    std::array<char, 20> piece{};
    const size_t n = at < message.size() ? std::min<size_t>(20, message.size() - at) : 0;
    std::memcpy(piece.data(), message.data() + at, n);
    pieces.push_back(piece);
  }
  return pieces;
}

void TakeStartupId() {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (!id) return;
  state.startup_id = id;
  // Whatever the program opens is a launch of its own, not part of ours.
  unsetenv("DESKTOP_STARTUP_ID");
  if (state.startup_id.empty()) return;
  if (const unsigned long t = StartupIdTime(state.startup_id)) state.user_time = t;
}

void MarkStartupId(WindowRecord* top) {
  if (state.startup_id.empty()) return;
  XChangeProperty(state.display, top->xid, state.atoms.net_startup_id, state.atoms.utf8_string, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(state.startup_id.data()),
                  static_cast<int>(state.startup_id.size()));
}

void CompleteStartup(WindowRecord* sender) {
  if (state.startup_id.empty() || !state.display) return;
  const std::string message = StartupRemoveMessage(state.startup_id);
  state.startup_id.clear();
  // The messages name a window of the sender's: at the end, with no window left, one made for it.
  const ::Window from = sender ? sender->xid : XCreateSimpleWindow(state.display, state.root, -1, -1, 1, 1, 0, 0, 0);
  bool first = true;
  for (const auto& piece : StartupMessagePieces(message)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = from;
    ev.xclient.message_type = first ? state.atoms.net_startup_info_begin : state.atoms.net_startup_info;
    ev.xclient.format = 8;
    std::memcpy(ev.xclient.data.b, piece.data(), piece.size());
    XSendEvent(state.display, state.root, False, PropertyChangeMask, &ev);
    first = false;
  }
  if (!sender) XDestroyWindow(state.display, from);
  XFlush(state.display);
}

}  // namespace plat::x11
