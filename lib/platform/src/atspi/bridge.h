// The AT-SPI bridge: the program's accessible tree (platform.h's AccessibleTree) on the
// accessibility bus, the way toolkits without ATK do it. It finds the bus (the address the
// desktop put on the X root, else the session bus's org.a11y.Bus when its org.a11y.Status says
// accessibility is on), registers with the registry (org.a11y.atspi.Socket.Embed), answers the
// Accessible, Application, Component, Action and Text interfaces with Properties and
// Introspectable, and sends the events screen readers listen for.
//
// Nothing here blocks: every call is asynchronous and the connections' descriptors join the
// backend's poll(). A peer that answers garbage, answers nothing or goes away ends the bridge
// quietly; the program carries on as it would without one.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct DBusWatch;

namespace plat::atspi {

struct DBusLibrary;
class Connection;
class SessionQuestion;

// What the bridge needs of the backend that hosts it.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  virtual AccessibleTree* Tree() = 0;
  // A rectangle in a window's client coordinates in screen pixels; false when the window is gone.
  virtual bool ToScreen(HWND window, const Rect& client, Rect* screen) = 0;
  // The screen pixel of the client origin of the top-level window that holds `window`.
  virtual bool TopLevelOrigin(HWND window, Point* origin) = 0;
};

enum class Phase {
  kIdle,          // not started
  kAskingSession, // waiting for org.a11y.Status (and then the bus address) on the session bus
  kConnecting,    // on the accessibility bus, waiting for the bus's and the registry's answers
  kRegistered,    // embedded: answering requests, sending events
  kOff,           // nobody listens, or the bus failed: nothing more happens
};

// A D-Bus address list with only its local socket entries ("unix:"): never one that starts a
// bus or a program (autolaunch:, unixexec:) or waits on the network (tcp:); empty for
// "disabled:" or when nothing is left.
std::string UsableAddress(std::string_view address);
// The session bus's address: DBUS_SESSION_BUS_ADDRESS's usable entries, else the user bus
// socket under XDG_RUNTIME_DIR when there is one; empty when there is no session bus to ask.
std::string SessionBusAddress(const char* env_address, const char* runtime_dir);

class Bridge {
 public:
  // lib: libdbus, or nullptr to load it when the accessibility bus is to be opened (the
  // session bus's question needs none).
  Bridge(BridgeHost* host, const DBusLibrary* lib);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts once: on the accessibility bus at a11y_address when it is not empty, else by asking
  // the session bus at session_address (empty: there is none, and the bridge is off). Returns
  // at once.
  void Start(const std::string& a11y_address, const std::string& session_address);
  // The descriptors to wait on, appended, and the longest wait in milliseconds lowered to the
  // next timeout of a call under way (-1 stays when there is none).
  void AddPollFds(std::vector<pollfd>* fds, int* timeout_ms);
  // After the wait: fds are what AddPollFds appended, with their results.
  void HandlePoll(const pollfd* fds, size_t count);
  // Work that is due without any descriptor being ready: expired timeouts, queued messages.
  void HandleDue();
  void Notify(AccessibleId id, AccessibleEvent event);
  Phase phase() const { return phase_; }
  // The object path of a node (root: the application).
  static std::string PathOf(AccessibleId id);

  // Called by the connections' callbacks.
  void OnReply(int kind, void* reply_message);
  bool OnMessage(Connection* c, void* message);

 private:
  void TurnOff();
  bool EnsureLibrary();
  // Acts on the session question's outcome once it has one.
  void AfterQuestion();
  void ConnectA11y(const std::string& address);
  void SendEmbed();
  // Once registered: the active window and the focused control, as events.
  void AnnounceCurrentState();
  void Cleanup();
  // The answer to a method call on one of our objects: a return or an error (a DBusMessage).
  void* Answer(void* call);
  void* AnswerProperties(void* call, const char* member, bool root, const AccessibleNode& node);
  bool Extents(const AccessibleNode& node, uint32_t coord, Rect* out);
  void Emit(AccessibleId id, const char* interface, const char* member, const char* detail, int d1, int d2,
            char value_kind, const std::string& text_value, AccessibleId ref_value);

  BridgeHost* host_;
  const DBusLibrary* lib_;
  Phase phase_ = Phase::kIdle;
  std::unique_ptr<SessionQuestion> question_;
  bool question_polled_ = false;  // the last AddPollFds appended the question's descriptor first
  std::unique_ptr<Connection> a11y_;
  bool closing_ = false;
  std::string unique_name_;
  std::string desktop_bus_ = "org.a11y.atspi.Registry", desktop_path_ = "/org/a11y/atspi/accessible/root";
  int app_id_ = 0;
  std::vector<DBusWatch*> polled_;  // what the last AddPollFds appended, in order
  Connection* polled_connection_ = nullptr;  // whose watches those are
};

}  // namespace plat::atspi
