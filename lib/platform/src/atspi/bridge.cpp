// The AT-SPI bridge: see bridge.h.
#include "atspi/bridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "atspi/dbus_library.h"
#include "atspi/session_question.h"

namespace plat::atspi {

namespace {

using Clock = std::chrono::steady_clock;

// The root path is the application object itself, and each node's path is the prefix followed by
// its decimal id (see PathOf). The null path stands for "no object" in references, such as a child
// index out of range.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNodePrefix = "/org/a11y/atspi/accessible/";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// The cache object answers only GetItems, with an empty array. Answer handles it before any node
// lookup.
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kCache = "org.a11y.atspi.Cache";
// The toolkit's name as screen readers see it. Not "VCL": Orca keeps a script of its own under
// that name, for an office suite's toolkit, and would read this program through it.
constexpr const char* kToolkit = "launcher";
// These are the interface names that InterfacesOf hands out and Answer dispatches on. Properties
// and Introspectable are answered for every object, whatever its other interfaces.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
// Signal interfaces for Emit: object events (state, children and property changes), window events
// (create, destroy, activate, deactivate) and focus.
constexpr const char* kEventObject = "org.a11y.atspi.Event.Object";
constexpr const char* kEventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* kEventFocus = "org.a11y.atspi.Event.Focus";

// AT-SPI's numbers (AtspiRole, AtspiStateType, AtspiCoordType, AtspiComponentLayer).
enum : uint32_t { kRoleFrame = 23, kRoleLabel = 29, kRolePushButton = 43, kRoleApplication = 75 };
// Bit numbers within the 64-bit state set that StateWords builds. For example, 39 lands in the
// second word as bit 7.
enum : uint32_t {
  kStateActive = 1, kStateEnabled = 8, kStateFocusable = 11, kStateFocused = 12, kStateSensitive = 24,
  kStateShowing = 25, kStateVisible = 30, kStateIsDefault = 39,
};
// The origin Extents measures from: the screen, the node's top-level window, or its parent node's
// top-left corner.
enum : uint32_t { kCoordScreen = 0, kCoordWindow = 1, kCoordParent = 2 };
// The layer GetLayer reports: frames are windows, and every other role is a widget.
enum : uint32_t { kLayerWidget = 3, kLayerWindow = 7 };

// What the replies to our own calls are for.
enum ReplyKind : int { kReplyHello, kReplyEmbed, kReplyIgnored };

// A remote object reference as AT-SPI passes it: the (so) struct of a bus name and an object path.
struct Ref {
  std::string bus, path;
};

// Text handed to libdbus must be valid UTF-8 without NUL (libdbus ends the program on anything
// else): malformed sequences become U+FFFD, NULs are dropped.
std::string Clean(std::string_view s) {
  // The round trip through UTF-16 is where malformed input is rewritten. A NUL is valid UTF-8 and
  // would pass through that trip, so it is removed afterwards.
  std::string out = Utf16ToUtf8(Utf8ToUtf16(s));
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

// Text offsets on the Text interface count code points, so the node's UTF-8 name becomes one
// char32_t per character. A surrogate pair is combined: D801 followed by DC37 gives 0x10000 + (1
// << 10) + 0x37 = 0x10437. A lone surrogate is kept as its own value.
std::u32string ToUtf32(std::string_view utf8) {
  const std::u16string u16 = Utf8ToUtf16(utf8);
  std::u32string out;
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// This is the inverse of ToUtf32. Code points at or above 0x10000 are split back into a pair:
// 0x10437 gives 0xD801 (0x437 >> 10 = 1) and 0xDC37 (0x437 & 0x3FF). Smaller values pass through
// as one unit.
std::string FromUtf32(std::u32string_view s) {
  std::u16string u16;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      c -= 0x10000;
      u16.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      u16.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      u16.push_back(static_cast<char16_t>(c));
    }
  }
  return Utf16ToUtf8(u16);
}

// The locale for GetLocale and the Locale property. It is the first non-empty value of LC_ALL,
// LC_MESSAGES and LANG, cut at the codeset or modifier: "de_DE.UTF-8@euro" gives "de_DE". A value
// starting with '.' or '@' leaves nothing and yields "C", as does having none of the three set.
std::string Locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s = v;
      s = s.substr(0, s.find_first_of(".@"));
      return s.empty() ? "C" : s;
    }
  }
  return "C";
}

// Appends D-Bus values to a message or a container. Every signature is fixed here, so a
// mismatch is a bug of ours, not of the peer.
class Writer {
 public:
  // The top-level writer appends to the message's own argument list. Its parent_ stays null, so
  // its destructor closes nothing.
  Writer(const DBusLibrary& d, DBusMessage* m) : d_(d) { d_.dbus_message_iter_init_append(m, &it_); }
  // A nested writer opens a container (struct, array, variant or dict entry) in parent and closes
  // it in its destructor, so C++ scope decides where the container ends. A child Writer must be
  // destroyed before the Writer of its parent.
  Writer(const DBusLibrary& d, DBusMessageIter* parent, int type, const char* sig) : d_(d), parent_(parent) {
    d_.dbus_message_iter_open_container(parent, type, sig, &it_);
  }
  ~Writer() {
    if (parent_) d_.dbus_message_iter_close_container(parent_, &it_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Every string goes through Clean before libdbus sees it. The local copy c stays alive for the
  // whole append call, which receives a pointer to its character pointer.
  void S(std::string_view v) {
    const std::string c = Clean(v);
    const char* p = c.c_str();
    d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_STRING, &p);
  }
  // Paths are appended as given, without Clean. The ones passed in are built from the constants
  // above and PathOf, or read from the registry's Embed reply.
  void O(const std::string& path) {
    const char* p = path.c_str();
    d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_OBJECT_PATH, &p);
  }
  void I(int32_t v) { d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_INT32, &v); }
  void U(uint32_t v) { d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_UINT32, &v); }
  void N(int16_t v) { d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_INT16, &v); }
  // libdbus's boolean is the 32-bit dbus_bool_t, not a C++ bool, so the value is converted before
  // its address is passed.
  void B(bool v) {
    dbus_bool_t b = v ? TRUE : FALSE;
    d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_BOOLEAN, &b);
  }
  void D(double v) { d_.dbus_message_iter_append_basic(&it_, DBUS_TYPE_DOUBLE, &v); }
  // Writes the (so) struct. The inner Writer closes the struct when this call returns.
  void R(const Ref& r) {
    Writer st(d_, &it_, DBUS_TYPE_STRUCT, nullptr);
    st.S(r.bus);
    st.O(r.path);
  }
  // it() and d() let a caller open nested containers under this writer, as Value::Write and the
  // reply builders in Answer do.
  DBusMessageIter* it() { return &it_; }
  const DBusLibrary& d() const { return d_; }

 private:
  const DBusLibrary& d_;
  DBusMessageIter* parent_ = nullptr;
  DBusMessageIter it_{};
};

// A property's value, written as a variant.
struct Value {
  // The tag tells which member holds the value: s for 's', n for 'i', 'u' and 'b', ref for 'r'.
  // Any other tag is written as a reference.
  char kind = 's';  // 's', 'i', 'u', 'b', 'r' (an object reference)
  std::string s;
  int64_t n = 0;
  Ref ref;
  void Write(Writer& w) const {
    // The variant's signature must match what is appended inside it, so it is chosen from the same
    // tag as the switch below.
    const char* sig = kind == 's' ? "s" : kind == 'i' ? "i" : kind == 'u' ? "u" : kind == 'b' ? "b" : "(so)";
    Writer v(w.d(), w.it(), DBUS_TYPE_VARIANT, sig);
    switch (kind) {
      case 's': v.S(s); break;
      // n holds every integer kind as 64 bits and is narrowed here to the 32-bit wire type.
      case 'i': v.I(static_cast<int32_t>(n)); break;
      case 'u': v.U(static_cast<uint32_t>(n)); break;
      case 'b': v.B(n != 0); break;
      default: v.R(ref); break;
    }
  }
};
// Helpers for the property table and signal values. No helper exists for 'u' or 'b'.
Value Str(std::string s) { return Value{'s', std::move(s), 0, {}}; }
Value Int(int64_t n) { return Value{'i', {}, n, {}}; }
Value RefValue(Ref r) { return Value{'r', {}, 0, std::move(r)}; }

// Reads arguments whose signature was checked beforehand.
class Reader {
 public:
  // For a message with no arguments, valid_ starts false, so every read returns a zero value.
  Reader(const DBusLibrary& d, DBusMessage* m) : d_(d) { valid_ = d_.dbus_message_iter_init(m, &it_); }
  int32_t I() { return Basic<int32_t>(DBUS_TYPE_INT32); }
  uint32_t U() { return Basic<uint32_t>(DBUS_TYPE_UINT32); }
  // A missing or mistyped string reads as "" rather than null.
  std::string S() {
    const char* s = Basic<const char*>(DBUS_TYPE_STRING);
    return s ? s : "";
  }
  // A variant holding an int32; false for any other content.
  bool VariantInt(int32_t* out) {
    // Does not advance past the variant, so it is only usable as the last argument read, as in the
    // Set handler.
    if (!valid_ || d_.dbus_message_iter_get_arg_type(&it_) != DBUS_TYPE_VARIANT) return false;
    DBusMessageIter inner;
    d_.dbus_message_iter_recurse(&it_, &inner);
    if (d_.dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INT32) return false;
    d_.dbus_message_iter_get_basic(&inner, out);
    return true;
  }

 private:
  // Reads one basic value if the next argument has the expected type, then moves on. Once a read
  // fails or the arguments run out, valid_ stays false and every later read returns T{}. For
  // example, calling I() on a message with signature "s" yields 0.
  template <class T>
  T Basic(int type) {
    T v{};
    if (valid_ && d_.dbus_message_iter_get_arg_type(&it_) == type) {
      d_.dbus_message_iter_get_basic(&it_, &v);
      valid_ = d_.dbus_message_iter_next(&it_);
    } else {
      valid_ = false;
    }
    return v;
  }
  const DBusLibrary& d_;
  DBusMessageIter it_{};
  bool valid_ = false;
};

// Compares the whole argument signature exactly. Callers check it before building a Reader, so
// their reads find the types they expect.
bool HasSignature(const DBusLibrary& d, DBusMessage* m, const char* sig) {
  const char* s = d.dbus_message_get_signature(m);
  return s && std::strcmp(s, sig) == 0;
}

// The role's name for GetRoleName and GetLocalizedRoleName. A role value outside the three listed
// falls through to "unknown" here, and to 0 in RoleNumber.
const char* RoleName(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::kFrame: return "frame";
    case AccessibleRole::kLabel: return "label";
    case AccessibleRole::kPushButton: return "push button";
  }
  return "unknown";
}

uint32_t RoleNumber(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::kFrame: return kRoleFrame;
    case AccessibleRole::kLabel: return kRoleLabel;
    case AccessibleRole::kPushButton: return kRolePushButton;
  }
  return 0;
}

// Frames expose no Text interface. Only nodes with a non-empty default action expose Action, and
// that action is their only one, at index 0.
bool HasText(const AccessibleNode& n) { return n.role != AccessibleRole::kFrame; }
bool HasAction(const AccessibleNode& n) { return !n.default_action.empty(); }

// The words of a text: the run of non-spaces around an offset.
std::pair<int, int> WordAt(const std::u32string& t, int offset) {
  const int len = static_cast<int>(t.size());
  auto space = [&](int i) { return t[static_cast<size_t>(i)] == U' ' || t[static_cast<size_t>(i)] == U'\t'; };
  int s = std::clamp(offset, 0, len), e = s;
  while (s > 0 && !space(s - 1)) --s;
  while (e < len && !space(e)) ++e;
  return {s, e};
}

}  // namespace

// ---- one connection and its watches and timeouts ----

class Connection {
 public:
  // This object is given to libdbus as the data for the watch, timeout and filter callbacks, so it
  // must keep its address (the bridge holds it through unique_ptr) until the destructor removes
  // them. With exit-on-disconnect off, a lost bus reaches Filter as a Disconnected signal instead
  // of ending the program.
  Connection(Bridge* bridge, const DBusLibrary& d, DBusConnection* raw) : bridge_(bridge), d_(d), raw_(raw) {
    d_.dbus_connection_set_exit_on_disconnect(raw_, FALSE);
    d_.dbus_connection_set_watch_functions(raw_, &AddWatch, &RemoveWatch, &ToggleWatch, this, nullptr);
    d_.dbus_connection_set_timeout_functions(raw_, &AddTimeout, &RemoveTimeout, &ToggleTimeout, this, nullptr);
    d_.dbus_connection_add_filter(raw_, &Filter, this, nullptr);
  }
  ~Connection() {
    // Calls still under way keep libdbus's connection alive a while: nothing of it may call
    // back into this object any more.
    d_.dbus_connection_remove_filter(raw_, &Filter, this);
    d_.dbus_connection_close(raw_);
    // These callbacks carry this object as their data, so they are cleared before it goes away.
    d_.dbus_connection_set_watch_functions(raw_, nullptr, nullptr, nullptr, nullptr, nullptr);
    d_.dbus_connection_set_timeout_functions(raw_, nullptr, nullptr, nullptr, nullptr, nullptr);
    d_.dbus_connection_unref(raw_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DBusConnection* raw() const { return raw_; }
  // Set by a Disconnected signal or by Bridge::TurnOff, possibly while libdbus is dispatching on
  // this connection. For that reason the object is not destroyed at once; Bridge::Cleanup frees it
  // later.
  bool dead = false;  // disconnected, or no longer wanted: closed after the current dispatch

  // Adds one pollfd per enabled watch and records the watch at the same position in polled, so the
  // results can be matched back by index. The wait is cut to the nearest enabled timeout plus one
  // millisecond, capped at an hour. For example, a timeout due in 24.6 ms truncates to 24 and
  // gives a 25 ms wait. A negative *timeout_ms means no limit yet. Data already queued for
  // dispatch forces a zero wait.
  void AddPollFds(std::vector<pollfd>* fds, std::vector<DBusWatch*>* polled, int* timeout_ms) {
    for (DBusWatch* w : watches_) {
      if (!d_.dbus_watch_get_enabled(w)) continue;
      const unsigned flags = d_.dbus_watch_get_flags(w);
      short events = 0;
      if (flags & DBUS_WATCH_READABLE) events |= POLLIN;
      if (flags & DBUS_WATCH_WRITABLE) events |= POLLOUT;
      fds->push_back(pollfd{d_.dbus_watch_get_unix_fd(w), events, 0});
      polled->push_back(w);
    }
    const auto now = Clock::now();
    for (const TimeoutEntry& t : timeouts_) {
      if (!d_.dbus_timeout_get_enabled(t.timeout)) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
      const int ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60 * 60 * 1000));
      if (*timeout_ms < 0 || ms < *timeout_ms) *timeout_ms = ms;
    }
    if (d_.dbus_connection_get_dispatch_status(raw_) == DBUS_DISPATCH_DATA_REMAINS) *timeout_ms = 0;
  }

  bool Owns(DBusWatch* w) const { return std::find(watches_.begin(), watches_.end(), w) != watches_.end(); }

  // Translates poll's revents into libdbus watch flags. A watch that is no longer in watches_
  // (removed since the poll) is skipped rather than handled.
  void HandleWatch(DBusWatch* w, short revents) {
    unsigned flags = 0;
    if (revents & POLLIN) flags |= DBUS_WATCH_READABLE;
    if (revents & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
    if (revents & POLLERR) flags |= DBUS_WATCH_ERROR;
    if (revents & (POLLHUP | POLLNVAL)) flags |= DBUS_WATCH_HANGUP;
    if (flags && Owns(w)) d_.dbus_watch_handle(w, flags);
  }

  // Runs each enabled timeout whose due time has passed, rescheduling it one interval from now
  // before it runs. It then dispatches queued messages until none remain or the connection is
  // marked dead. The scan starts over after each handled timeout because the callback may add to
  // or remove from timeouts_ while the loop walks it.
  void HandleDue() {
    const auto now = Clock::now();
    // Handling one may add or remove others: look again after each.
    for (bool again = true; again;) {
      again = false;
      for (TimeoutEntry& t : timeouts_) {
        if (!d_.dbus_timeout_get_enabled(t.timeout) || t.due > now) continue;
        t.due = now + std::chrono::milliseconds(d_.dbus_timeout_get_interval(t.timeout));
        d_.dbus_timeout_handle(t.timeout);
        again = true;
        break;
      }
    }
    // Dispatching is what runs Filter and the pending-call notifications, so OnMessage and OnReply
    // are called from here. Either of them may set dead, which ends this loop.
    while (!dead && d_.dbus_connection_get_dispatch_status(raw_) == DBUS_DISPATCH_DATA_REMAINS)
      d_.dbus_connection_dispatch(raw_);
  }

 private:
  // A libdbus timeout paired with the steady-clock time it next fires. libdbus gives only an
  // interval, so the due time is kept here.
  struct TimeoutEntry {
    DBusTimeout* timeout;
    Clock::time_point due;
  };

  // The watch callbacks keep watches_ in step with libdbus. TRUE tells libdbus the watch was
  // taken.
  static dbus_bool_t AddWatch(DBusWatch* w, void* data) {
    static_cast<Connection*>(data)->watches_.push_back(w);
    return TRUE;
  }
  static void RemoveWatch(DBusWatch* w, void* data) {
    auto& v = static_cast<Connection*>(data)->watches_;
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
  }
  static void ToggleWatch(DBusWatch*, void*) {}  // looked at before each wait
  // A new timeout is due one interval after it is added, and ToggleTimeout restarts that interval.
  static dbus_bool_t AddTimeout(DBusTimeout* t, void* data) {
    auto* c = static_cast<Connection*>(data);
    c->timeouts_.push_back({t, Clock::now() + std::chrono::milliseconds(c->d_.dbus_timeout_get_interval(t))});
    return TRUE;
  }
  static void RemoveTimeout(DBusTimeout* t, void* data) {
    auto& v = static_cast<Connection*>(data)->timeouts_;
    v.erase(std::remove_if(v.begin(), v.end(), [t](const TimeoutEntry& e) { return e.timeout == t; }), v.end());
  }
  static void ToggleTimeout(DBusTimeout* t, void* data) {
    auto* c = static_cast<Connection*>(data);
    for (TimeoutEntry& e : c->timeouts_)
      if (e.timeout == t) e.due = Clock::now() + std::chrono::milliseconds(c->d_.dbus_timeout_get_interval(t));
  }
  // Every incoming message on the connection passes through the bridge here. NOT_YET_HANDLED lets
  // libdbus go on with its own handling of what the bridge declines.
  static DBusHandlerResult Filter(DBusConnection*, DBusMessage* m, void* data) {
    auto* c = static_cast<Connection*>(data);
    return c->bridge_->OnMessage(c, m) ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  Bridge* bridge_;
  const DBusLibrary& d_;
  DBusConnection* raw_;
  std::vector<DBusWatch*> watches_;
  std::vector<TimeoutEntry> timeouts_;
};

namespace {

// The data for one pending reply: the bridge and the ReplyKind. It is freed by the free function
// given with the notify, once libdbus is done with the call.
struct PendingData {
  Bridge* bridge;
  int kind;
};

void OnPendingReply(DBusPendingCall* pending, void* data);

// Sends a call whose reply comes back through Bridge::OnReply; false when it could not be sent.
bool CallAsync(const DBusLibrary& d, Connection* c, DBusMessage* m, Bridge* bridge, int kind) {
  DBusPendingCall* pending = nullptr;
  const bool sent = d.dbus_connection_send_with_reply(c->raw(), m, &pending, DBUS_TIMEOUT_USE_DEFAULT) && pending;
  d.dbus_message_unref(m);
  if (!sent) return false;
  auto* pd = new PendingData{bridge, kind};
  if (!d.dbus_pending_call_set_notify(pending, &OnPendingReply, pd, [](void* p) { delete static_cast<PendingData*>(p); })) {
    delete pd;
    d.dbus_pending_call_cancel(pending);
    d.dbus_pending_call_unref(pending);
    return false;
  }
  d.dbus_pending_call_unref(pending);
  return true;
}

// OnPendingReply receives only the PendingData, so the library's function table is kept here. Each
// Bridge constructor or EnsureLibrary call that has a library overwrites it.
const DBusLibrary* g_lib_for_replies = nullptr;

// The reply may be null, and OnReply then treats the call as failed. The stolen reply belongs to
// this function, which releases it after OnReply returns.
void OnPendingReply(DBusPendingCall* pending, void* data) {
  const auto* pd = static_cast<PendingData*>(data);
  const DBusLibrary& d = *g_lib_for_replies;
  DBusMessage* reply = d.dbus_pending_call_steal_reply(pending);
  pd->bridge->OnReply(pd->kind, reply);
  if (reply) d.dbus_message_unref(reply);
}

}  // namespace

// For example, "unix:path=/run/a;tcp:host=x,port=1;unix:abstract=b" keeps
// "unix:path=/run/a;unix:abstract=b". An address with no unix entry yields "", which callers take
// as no bus at all.
std::string UsableAddress(std::string_view address) {
  // Entries are separated by ';'. Only local sockets are kept: an autolaunch entry would have
  // libdbus start a bus of its own (which would outlive the program), a unixexec one start any
  // program the address names, and a TCP one could hold the program in connect() for as long
  // as the network takes. "disabled:" says there is no bus at all (as GLib reads it).
  if (address.rfind("disabled:", 0) == 0) return {};
  std::string kept;
  size_t start = 0;
  while (start < address.size()) {
    // For the last entry, find returns npos, and min turns it into the end. Empty entries, as from
    // ";;", fail the prefix test and are dropped.
    const size_t end = std::min(address.find(';', start), address.size());
    const std::string_view entry = address.substr(start, end - start);
    if (entry.rfind("unix:", 0) == 0) kept += std::string(kept.empty() ? "" : ";") + std::string(entry);
    start = end + 1;
  }
  return kept;
}

// A non-empty environment address wins even when filtering leaves nothing of it. Only without one
// is the runtime directory's "bus" tried, and only for an absolute directory that holds a socket
// there. For example, "/run/x" gives "unix:path=/run/x/bus".
std::string SessionBusAddress(const char* env_address, const char* runtime_dir) {
  if (env_address && *env_address) return UsableAddress(env_address);
  if (runtime_dir && *runtime_dir == '/') {
    const std::string path = std::string(runtime_dir) + "/bus";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

// ---- the bridge ----

Bridge::Bridge(BridgeHost* host, const DBusLibrary* lib) : host_(host), lib_(lib) {
  // A library passed in is recorded for the reply callbacks at once. Otherwise EnsureLibrary loads
  // one when the first connection is made.
  if (lib) g_lib_for_replies = lib;
}

// Loads the library on the first call that needs it and keeps it. Returns false when it cannot be
// loaded, and every caller then turns the bridge off.
bool Bridge::EnsureLibrary() {
  if (!lib_) lib_ = LoadDBusLibrary();
  if (lib_) g_lib_for_replies = lib_;
  return lib_ != nullptr;
}

// closing_ is set first, so that OnReply and OnMessage return at once for callbacks fired while
// the connection and the question are torn down.
Bridge::~Bridge() {
  closing_ = true;
  a11y_.reset();
  question_.reset();
}

// Id 0 names the root, which is also what a top-level node's parent field (0) leads to. Id 42
// gives the node prefix followed by "42".
std::string Bridge::PathOf(AccessibleId id) { return id ? kNodePrefix + std::to_string(id) : kRootPath; }

// Marks the bridge off and the connection dead without freeing it, because this can run inside a
// libdbus callback on that very connection. Cleanup frees it later.
void Bridge::TurnOff() {
  phase_ = Phase::kOff;
  question_.reset();
  if (a11y_) a11y_->dead = true;
}

// Frees a connection marked dead once no dispatch runs on it. It is called at the ends of Start
// and HandleDue.
void Bridge::Cleanup() {
  if (a11y_ && a11y_->dead) {
    a11y_.reset();
    phase_ = Phase::kOff;
  }
}

// Acts only once, from kIdle. A given accessibility-bus address is connected to directly.
// Otherwise the session bus is asked for one through SessionQuestion, and AfterQuestion moves on
// as its answers arrive through polling. An empty or unusable session address turns the bridge off
// without asking.
void Bridge::Start(const std::string& a11y_address, const std::string& session_address) {
  if (phase_ != Phase::kIdle) return;
  if (!a11y_address.empty()) {
    ConnectA11y(a11y_address);
    // ConnectA11y may already have failed and marked the new connection dead. This frees it now
    // rather than at the next HandleDue.
    Cleanup();
    return;
  }
  // The session bus is asked without libdbus: where nobody listens, it is never loaded.
  const std::string session = UsableAddress(Clean(session_address));
  if (session.empty()) {
    phase_ = Phase::kOff;
    return;
  }
  question_ = std::make_unique<SessionQuestion>(session);
  phase_ = Phase::kAskingSession;
  AfterQuestion();
}

// Acts on the question's outcome: pending does nothing, off turns the bridge off, and an address
// is connected to. It is called after every poll and deadline; once the question has answered, it
// is dropped and later calls return at once.
void Bridge::AfterQuestion() {
  if (!question_) return;
  switch (question_->outcome()) {
    case SessionQuestion::Outcome::kPending:
      return;
    case SessionQuestion::Outcome::kOff:
      return TurnOff();
    case SessionQuestion::Outcome::kAddress: {
      const std::string address = question_->address();
      question_.reset();  // the session bus has said all it had to say
      ConnectA11y(address);
      return;
    }
  }
}

void Bridge::ConnectA11y(const std::string& given) {
  // The address comes from another program (the root window, the bus launcher): only what
  // SessionBusAddress would take for the session bus is opened.
  const std::string address = UsableAddress(Clean(given));
  // An address that filters to nothing and a library that will not load both end the bridge.
  if (address.empty() || !EnsureLibrary()) return TurnOff();
  const DBusLibrary& d = *lib_;
  DBusError err;
  d.dbus_error_init(&err);
  // libdbus shares a private connection with no other user in the process, and ~Connection closes
  // it. The error's text is not used, since any failure turns the bridge off.
  DBusConnection* raw = d.dbus_connection_open_private(address.c_str(), &err);
  d.dbus_error_free(&err);
  if (!raw) {
    TurnOff();
    return;
  }
  a11y_ = std::make_unique<Connection>(this, d, raw);
  phase_ = Phase::kConnecting;
  // The bus expects Hello first. Its reply, arriving in OnReply as kReplyHello, carries the unique
  // name that every Ref to our objects uses.
  DBusMessage* hello = d.dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "Hello");
  if (!hello || !CallAsync(d, a11y_.get(), hello, this, kReplyHello)) TurnOff();
}

// Registers the root with the registry by sending (unique name, root path). The reply arrives as
// kReplyEmbed and completes the registration.
void Bridge::SendEmbed() {
  const DBusLibrary& d = *lib_;
  DBusMessage* m = d.dbus_message_new_method_call("org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed");
  if (!m) return TurnOff();
  {
    Writer w(d, m);
    w.R(Ref{unique_name_, kRootPath});
  }
  if (!CallAsync(d, a11y_.get(), m, this, kReplyEmbed)) TurnOff();
}

// Moves the registration forward. Hello's reply gives the unique name and sends Embed; Embed's
// reply records the desktop and marks the bridge registered. An error, a missing reply or a wrong
// signature turns the bridge off. Replies that come after TurnOff or during destruction are
// dropped.
void Bridge::OnReply(int kind, void* reply_message) {
  if (closing_ || phase_ == Phase::kOff) return;
  const DBusLibrary& d = *lib_;
  auto* reply = static_cast<DBusMessage*>(reply_message);
  const bool ok = reply && d.dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  switch (kind) {
    case kReplyIgnored:
      return;
    case kReplyHello:
      if (!ok || !HasSignature(d, reply, "s")) return TurnOff();
      // The signature was checked to be exactly one string, so this read finds one.
      unique_name_ = Reader(d, reply).S();
      if (unique_name_.empty()) return TurnOff();
      SendEmbed();
      return;
    case kReplyEmbed: {
      if (!ok) return TurnOff();
      // The registry answers with the desktop, our parent; keep the default when it says otherwise.
      if (HasSignature(d, reply, "(so)")) {
        // The signature check guarantees a struct of a string and an object path, so the iterators
        // are walked without type checks.
        DBusMessageIter it, st;
        d.dbus_message_iter_init(reply, &it);
        d.dbus_message_iter_recurse(&it, &st);
        const char* bus = nullptr;
        const char* path = nullptr;
        d.dbus_message_iter_get_basic(&st, &bus);
        d.dbus_message_iter_next(&st);
        d.dbus_message_iter_get_basic(&st, &path);
        // desktop_bus_ and desktop_path_ keep their earlier values unless the reply names a
        // non-empty bus. They are what the root's Parent property reports.
        if (bus && *bus && path) {
          desktop_bus_ = bus;
          desktop_path_ = path;
        }
      }
      // Notify sends events only from this point on, so the state built up before registration is
      // announced right away.
      phase_ = Phase::kRegistered;
      AnnounceCurrentState();
      return;
    }
    default:
      return;
  }
}

// Fills fds for the owner's poll and remembers what each new entry belongs to: whether the
// question's descriptor was added, then which connection's watches follow, in order. HandlePoll
// expects the entries from the first one added here, in this same order.
void Bridge::AddPollFds(std::vector<pollfd>* fds, int* timeout_ms) {
  polled_.clear();
  // The question's descriptor comes first, before the connection's watches.
  const size_t first = fds->size();
  if (question_) question_->AddPollFd(fds, timeout_ms);
  question_polled_ = fds->size() > first;
  polled_connection_ = a11y_.get();
  if (a11y_) a11y_->AddPollFds(fds, &polled_, timeout_ms);
}

// Gives the question its revents first, then each connection watch its own, and handles timeouts
// and queued messages last through HandleDue. If AfterQuestion or a watch replaced or closed the
// connection after AddPollFds, the remaining results are not applied. For example, a connection
// made in this very call had no watches polled.
void Bridge::HandlePoll(const pollfd* fds, size_t count) {
  if (question_polled_ && count > 0) {
    if (question_) question_->Handle(fds->revents);
    ++fds;
    --count;
    AfterQuestion();
  }
  question_polled_ = false;
  const std::vector<DBusWatch*> polled = polled_;
  for (size_t i = 0; i < count && i < polled.size(); ++i) {
    if (!fds[i].revents) continue;
    if (!a11y_ || a11y_.get() != polled_connection_) break;  // closed meanwhile
    a11y_->HandleWatch(polled[i], fds[i].revents);
  }
  HandleDue();
}

// Lets the question notice its deadline (revents 0) and acts on any answer. It then runs the live
// connection's due timeouts and queued messages, and frees a connection that ended along the way.
void Bridge::HandleDue() {
  if (question_) question_->Handle(0);  // the deadline
  AfterQuestion();
  if (a11y_ && !a11y_->dead) a11y_->HandleDue();
  Cleanup();
}

}  // namespace plat::atspi

// ---- requests ----

namespace plat::atspi {

namespace {

// The reference for "no object": an empty bus name with the null path.
Ref NullRef() { return Ref{"", kNullPath}; }

DBusMessage* Error(const DBusLibrary& d, DBusMessage* call, const char* name, const char* text) {
  return d.dbus_message_new_error(call, name, text);
}

// Interfaces, their properties and their methods: what GetInterfaces, Introspect and a call
// without an interface name go by.
std::vector<const char*> InterfacesOf(bool root, const AccessibleNode& n) {
  if (root) return {kAccessible, kApplication};
  std::vector<const char*> v{kAccessible, kComponent};
  if (HasAction(n)) v.push_back(kAction);
  if (HasText(n)) v.push_back(kText);
  return v;
}

// The method names each interface answers. A call naming no interface is matched against these in
// the order InterfacesOf lists the object's interfaces. Accessible and Text both have
// GetAttributes, so an interface-less GetAttributes resolves to Accessible's.
bool IsMethodOf(const char* iface, const std::string& member) {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> methods = {
      {kAccessible, {"GetChildAtIndex", "GetChildren", "GetIndexInParent", "GetRelationSet", "GetRole",
                     "GetRoleName", "GetLocalizedRoleName", "GetState", "GetAttributes", "GetApplication",
                     "GetInterfaces"}},
      {kApplication, {"GetLocale", "GetApplicationBusAddress"}},
      {kComponent, {"Contains", "GetAccessibleAtPoint", "GetExtents", "GetPosition", "GetSize", "GetLayer",
                    "GetMDIZOrder", "GrabFocus", "GetAlpha", "SetExtents", "SetPosition", "SetSize", "ScrollTo",
                    "ScrollToPoint"}},
      {kAction, {"GetDescription", "GetName", "GetLocalizedName", "GetKeyBinding", "GetActions", "DoAction"}},
      {kText, {"GetText", "GetCharacterAtOffset", "GetStringAtOffset", "GetTextAtOffset", "GetTextBeforeOffset",
               "GetTextAfterOffset", "GetAttributes", "GetAttributeRun", "GetAttributeValue",
               "GetDefaultAttributes", "GetDefaultAttributeSet", "GetNSelections", "GetSelection", "AddSelection",
               "RemoveSelection", "SetSelection", "SetCaretOffset", "GetCharacterExtents", "GetRangeExtents",
               "GetOffsetAtPoint"}},
  };
  for (const auto& [name, list] : methods)
    if (!std::strcmp(name, iface))
      return std::any_of(list.begin(), list.end(), [&](const char* m) { return member == m; });
  return false;
}

// AT-SPI's state set: two 32-bit words of bits numbered by AtspiStateType.
std::pair<uint32_t, uint32_t> StateWords(uint32_t states) {
  uint64_t bits = 0;
  auto set = [&](uint32_t n) { bits |= uint64_t{1} << n; };
  if (states & ACC_ACTIVE) set(kStateActive);
  if (states & ACC_ENABLED) set(kStateEnabled), set(kStateSensitive);
  if (states & ACC_FOCUSABLE) set(kStateFocusable);
  if (states & ACC_FOCUSED) set(kStateFocused);
  if (states & ACC_SHOWING) set(kStateShowing);
  if (states & ACC_VISIBLE) set(kStateVisible);
  if (states & ACC_DEFAULT) set(kStateIsDefault);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

}  // namespace

// The filter handles libdbus's local Disconnected signal for either connection, and method calls
// on the accessibility connection. Everything else is declined. Each method call on that
// connection is claimed, even when no reply message could be built.
bool Bridge::OnMessage(Connection* c, void* message) {
  if (closing_) return false;
  const DBusLibrary& d = *lib_;
  auto* m = static_cast<DBusMessage*>(message);
  // libdbus delivers Disconnected under its local interface when a connection drops. Marking the
  // connection dead stops HandleDue's dispatch loop on it.
  if (d.dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    c->dead = true;
    // The accessibility bus gone, or the session bus gone before it answered: the bridge is
    // over. The program never hears of it.
    if (c == a11y_.get() || phase_ == Phase::kAskingSession) TurnOff();
    return true;
  }
  if (c != a11y_.get() || d.dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  auto* reply = static_cast<DBusMessage*>(Answer(m));
  if (reply) {
    // When the caller flagged that it wants no reply, nothing is sent, but the reply is still
    // built and released.
    if (!d.dbus_message_get_no_reply(m)) d.dbus_connection_send(c->raw(), reply, nullptr);
    d.dbus_message_unref(reply);
  }
  return true;
}

// Gets the node's rectangle in screen coordinates from the host and shifts it to the requested
// origin. Window coordinates subtract the top-level's origin, and parent coordinates subtract the
// parent's screen top-left. An unknown coord value, a top-level node, or a parent that cannot be
// placed leaves screen values. For example, (110, 220)-(190, 240) in a window at (100, 200) gives
// (10, 20)-(90, 40). Returns false only when the node itself cannot be placed.
bool Bridge::Extents(const AccessibleNode& n, uint32_t coord, Rect* out) {
  Rect screen;
  if (!host_->ToScreen(n.window, n.rect, &screen)) return false;
  Point origin{0, 0};
  if (coord == kCoordWindow) {
    host_->TopLevelOrigin(n.window, &origin);
  } else if (coord == kCoordParent && n.parent) {
    AccessibleNode parent;
    Rect pr;
    if (host_->Tree() && host_->Tree()->Describe(n.parent, &parent) && host_->ToScreen(parent.window, parent.rect, &pr))
      origin = Point{pr.left, pr.top};
  }
  *out = Rect{screen.left - origin.x, screen.top - origin.y, screen.right - origin.x, screen.bottom - origin.y};
  return true;
}

// Builds the reply to one method call, or an error message; it returns null only when libdbus
// cannot create a message. The object comes from the path. The interface comes from the message
// or, when it names none, from the first of the object's interfaces that has the member. Each
// member reads its arguments only after checking their exact signature.
void* Bridge::Answer(void* call_message) {
  const DBusLibrary& d = *lib_;
  auto* call = static_cast<DBusMessage*>(call_message);
  const char* path_c = d.dbus_message_get_path(call);
  const char* iface_c = d.dbus_message_get_interface(call);
  const char* member_c = d.dbus_message_get_member(call);
  if (!path_c || !member_c) return Error(d, call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
  const std::string path = path_c, member = member_c;
  AccessibleTree* tree = host_->Tree();
  if (path == kCachePath) {
    // Nothing is cached ahead: clients ask for what they need.
    if (member == "GetItems" && (!iface_c || !std::strcmp(iface_c, kCache))) {
      DBusMessage* r = d.dbus_message_new_method_return(call);
      if (r) {
        Writer w(d, r);
        // The array is opened and closed empty, since this Writer's scope ends at once, before the
        // reply is returned.
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)");
      }
      return r;
    }
    return Error(d, call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
  }
  const bool root = path == kRootPath;
  AccessibleId id = 0;
  AccessibleNode node;
  if (!root) {
    const std::string prefix = kNodePrefix;
    // Only one to nine decimal digits after the prefix are read as an id, which keeps stoul within
    // unsigned long. Id 0, an id the tree does not know, or no tree at all gives an UnknownObject
    // error. For example, "007" reads as 7, and a ten-digit id is refused.
    const std::string digits = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
    const bool numeric = !digits.empty() && digits.size() <= 9 &&
                         std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (numeric) id = static_cast<AccessibleId>(std::stoul(digits));
    if (!id || !tree || !tree->Describe(id, &node))
      return Error(d, call, DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
  }
  // For the root, node stays default-constructed. The root's own branches below use root-specific
  // values instead of it.
  const std::vector<const char*> ifaces = InterfacesOf(root, node);
  auto has = [&](const std::string& i) {
    return std::any_of(ifaces.begin(), ifaces.end(), [&](const char* f) { return i == f; });
  };

  std::string iface = iface_c ? iface_c : "";
  // Introspection lists only the interface names, with no members, followed by Properties and
  // Introspectable themselves.
  if (iface == kIntrospectable && member == "Introspect" && HasSignature(d, call, "")) {
    std::string xml = "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                      "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
    for (const char* i : ifaces) xml += std::string("  <interface name=\"") + i + "\"/>\n";
    xml += std::string("  <interface name=\"") + kProperties + "\"/>\n  <interface name=\"" + kIntrospectable +
           "\"/>\n</node>\n";
    DBusMessage* r = d.dbus_message_new_method_return(call);
    if (r) Writer(d, r).S(xml);
    return r;
  }
  // Properties calls are answered for every object, and member_c is already known to be non-null
  // here.
  if (iface == kProperties) return AnswerProperties(call, member_c, root, node);
  // An interface-less call takes the first of the object's interfaces that has the member. If none
  // matches, iface stays empty, and has() rejects it as an unknown interface.
  if (iface.empty()) {
    for (const char* i : ifaces)
      if (IsMethodOf(i, member)) {
        iface = i;
        break;
      }
  }
  if (!has(iface))
    return Error(d, call, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
  if (!IsMethodOf(iface.c_str(), member)) return Error(d, call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");

  auto ref_of = [&](AccessibleId child) { return Ref{unique_name_, PathOf(child)}; };
  // The root's children are the top-level nodes, asked of the tree once per call. Any other node's
  // children come from its description.
  const std::vector<AccessibleId> children = root ? (tree ? tree->TopLevels() : std::vector<AccessibleId>{}) : node.children;
  // Wraps a reply body. The Writer closes when the block ends, before the message is returned, and
  // a null message skips the body.
  auto reply = [&](const std::function<void(Writer&)>& body) -> void* {
    DBusMessage* r = d.dbus_message_new_method_return(call);
    if (r) {
      Writer w(d, r);
      body(w);
    }
    return r;
  };
  auto bad_args = [&] { return Error(d, call, DBUS_ERROR_INVALID_ARGS, "invalid arguments"); };

  if (iface == kAccessible) {
    if (member == "GetChildAtIndex") {
      // An index out of range, negative ones included, answers with the null reference rather than
      // an error.
      if (!HasSignature(d, call, "i")) return bad_args();
      const int32_t i = Reader(d, call).I();
      return reply([&](Writer& w) {
        w.R(i >= 0 && static_cast<size_t>(i) < children.size() ? ref_of(children[static_cast<size_t>(i)]) : NullRef());
      });
    }
    if (member == "GetChildren")
      return reply([&](Writer& w) {
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "(so)");
        for (AccessibleId c : children) a.R(ref_of(c));
      });
    // Searches the parent's children, or the top levels for a node with no parent. The answer is
    // -1 for the root, with no tree, or when the node is not found there.
    if (member == "GetIndexInParent") {
      int32_t index = -1;
      if (!root && tree) {
        std::vector<AccessibleId> siblings;
        AccessibleNode parent;
        if (!node.parent) siblings = tree->TopLevels();
        else if (tree->Describe(node.parent, &parent)) siblings = parent.children;
        const auto it = std::find(siblings.begin(), siblings.end(), id);
        if (it != siblings.end()) index = static_cast<int32_t>(it - siblings.begin());
      }
      return reply([&](Writer& w) { w.I(index); });
    }
    // An empty relation set: the array is opened and closed with nothing in it.
    if (member == "GetRelationSet") return reply([&](Writer& w) { Writer a(d, w.it(), DBUS_TYPE_ARRAY, "(ua(so))"); });
    if (member == "GetRole") return reply([&](Writer& w) { w.U(root ? kRoleApplication : RoleNumber(node.role)); });
    if (member == "GetRoleName" || member == "GetLocalizedRoleName")
      return reply([&](Writer& w) { w.S(root ? "application" : RoleName(node.role)); });
    // Two uint32 words, low bits first. The root reports no states.
    if (member == "GetState")
      return reply([&](Writer& w) {
        const auto words = StateWords(root ? 0 : node.states);
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "u");
        a.U(words.first);
        a.U(words.second);
      });
    // A single attribute, toolkit, set to kToolkit (see the reason given there).
    if (member == "GetAttributes")
      return reply([&](Writer& w) {
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "{ss}");
        Writer e(d, a.it(), DBUS_TYPE_DICT_ENTRY, nullptr);
        e.S("toolkit");
        e.S(kToolkit);
      });
    if (member == "GetApplication") return reply([&](Writer& w) { w.R(Ref{unique_name_, kRootPath}); });
    if (member == "GetInterfaces")
      return reply([&](Writer& w) {
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "s");
        for (const char* i : ifaces) a.S(i);
      });
  }

  if (iface == kApplication) {
    if (member == "GetLocale") return reply([&](Writer& w) { w.S(Locale()); });
    // No connection of our own to offer: the clients stay on the bus.
    if (member == "GetApplicationBusAddress") return reply([&](Writer& w) { w.S(""); });
  }

  // screen is computed for every Component member, but only GetSize reads it.
  if (iface == kComponent) {
    Rect screen;
    const bool placed = Extents(node, kCoordScreen, &screen);
    // GetExtents answers (x, y, width, height) and GetPosition (x, y), both in the requested
    // coordinates. A node that cannot be placed answers zeros.
    if (member == "GetExtents" || member == "GetPosition") {
      if (!HasSignature(d, call, "u")) return bad_args();
      const uint32_t coord = Reader(d, call).U();
      Rect r;
      if (!Extents(node, coord, &r)) r = Rect{};
      if (member == "GetPosition") return reply([&](Writer& w) { w.I(r.left); w.I(r.top); });
      return reply([&](Writer& w) {
        Writer st(d, w.it(), DBUS_TYPE_STRUCT, nullptr);
        st.I(r.left);
        st.I(r.top);
        st.I(r.Width());
        st.I(r.Height());
      });
    }
    // Size does not depend on the coordinate type, so GetSize takes no argument and uses the
    // screen rectangle.
    if (member == "GetSize") return reply([&](Writer& w) { w.I(placed ? screen.Width() : 0); w.I(placed ? screen.Height() : 0); });
    // Point tests use the caller's coordinate type. GetAccessibleAtPoint looks only at direct
    // children; where they overlap, the last one in order wins, because the loop keeps overwriting
    // found. With no hit, the answer is the null reference.
    if (member == "Contains" || member == "GetAccessibleAtPoint") {
      if (!HasSignature(d, call, "iiu")) return bad_args();
      Reader rd(d, call);
      const int32_t x = rd.I(), y = rd.I();
      const uint32_t coord = rd.U();
      auto contains = [&](const AccessibleNode& n) {
        Rect r;
        return Extents(n, coord, &r) && r.Contains(Point{x, y});
      };
      if (member == "Contains") return reply([&](Writer& w) { w.B(contains(node)); });
      Ref found = NullRef();
      for (AccessibleId c : children) {
        AccessibleNode cn;
        if (tree && tree->Describe(c, &cn) && contains(cn)) found = ref_of(c);
      }
      return reply([&](Writer& w) { w.R(found); });
    }
    if (member == "GetLayer")
      return reply([&](Writer& w) { w.U(node.role == AccessibleRole::kFrame ? kLayerWindow : kLayerWidget); });
    if (member == "GetMDIZOrder") return reply([&](Writer& w) { w.N(0); });
    // Focus requests and, under Action, the default action are passed to the tree, and the reply
    // carries the result it returns.
    if (member == "GrabFocus") return reply([&](Writer& w) { w.B(tree && tree->RequestFocus(id)); });
    if (member == "GetAlpha") return reply([&](Writer& w) { w.D(1.0); });
    // The program places and sizes its windows itself.
    return reply([&](Writer& w) { w.B(false); });
  }

  if (iface == kAction) {
    // Index 0 is the only action, and only when the node has one. GetActions lists it with an
    // empty description and key binding.
    auto index_ok = [&](int32_t i) { return i == 0 && HasAction(node); };
    if (member == "GetActions")
      return reply([&](Writer& w) {
        Writer a(d, w.it(), DBUS_TYPE_ARRAY, "(sss)");
        if (HasAction(node)) {
          Writer st(d, a.it(), DBUS_TYPE_STRUCT, nullptr);
          st.S(node.default_action);
          st.S("");
          st.S("");
        }
      });
    // The remaining Action members each take one int index, so the signature is checked once for
    // all of them. GetDescription and GetKeyBinding answer "" whatever the index.
    if (!HasSignature(d, call, "i")) return bad_args();
    const int32_t i = Reader(d, call).I();
    if (member == "DoAction") return reply([&](Writer& w) { w.B(index_ok(i) && tree && tree->RequestDefaultAction(id)); });
    if (member == "GetName" || member == "GetLocalizedName")
      return reply([&](Writer& w) { w.S(index_ok(i) ? node.default_action : ""); });
    return reply([&](Writer& w) { w.S(""); });  // GetDescription, GetKeyBinding
  }

  if (iface == kText) {
    // The node's name is the text. Offsets and lengths count code points of its UTF-32 form, so a
    // character outside the BMP counts 1, not 2.
    const std::u32string text = ToUtf32(node.name);
    const int len = static_cast<int>(text.size());
    // Clamps the range into [0, len] with the end never before the start, so a bad range only
    // shortens the result. For example, (5, 2) on "Cancel" gives "".
    auto slice = [&](int s, int e) {
      s = std::clamp(s, 0, len);
      e = std::clamp(e, s, len);
      return FromUtf32(text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
    };
    // Answers (text, start, end) with the same clamping, so the offsets in the reply always match
    // the text returned.
    auto range_reply = [&](int s, int e) {
      s = std::clamp(s, 0, len);
      e = std::clamp(e, s, len);
      return reply([&](Writer& w) {
        w.S(slice(s, e));
        w.I(s);
        w.I(e);
      });
    };
    if (member == "GetText") {
      if (!HasSignature(d, call, "ii")) return bad_args();
      Reader rd(d, call);
      const int32_t s = rd.I(), e = rd.I();
      // A negative end means the end of the text. For example, (2, -1) on "Cancel" gives "ncel".
      return reply([&](Writer& w) { w.S(slice(s, e < 0 ? len : e)); });
    }
    if (member == "GetCharacterAtOffset") {
      if (!HasSignature(d, call, "i")) return bad_args();
      const int32_t o = Reader(d, call).I();
      // An offset outside the text answers 0 rather than an error.
      return reply([&](Writer& w) { w.I(o >= 0 && o < len ? static_cast<int32_t>(text[static_cast<size_t>(o)]) : 0); });
    }
    if (member == "GetStringAtOffset" || member == "GetTextAtOffset" || member == "GetTextBeforeOffset" ||
        member == "GetTextAfterOffset") {
      if (!HasSignature(d, call, "iu")) return bad_args();
      Reader rd(d, call);
      const int32_t o = rd.I();
      const uint32_t unit = rd.U();
      // GetStringAtOffset's granularity: char 0, word 1, sentence 2, line 3, paragraph 4; the
      // others' boundary: char 0, word start 1 and end 2, sentence 3 and 4, line 5 and 6. The
      // text is one line and one sentence.
      const bool granular = member == "GetStringAtOffset";
      const bool by_char = unit == 0;
      const bool by_word = granular ? unit == 1 : (unit == 1 || unit == 2);
      // An offset outside [0, len] answers an empty range at 0. An offset equal to len is allowed
      // through.
      if (o < 0 || o > len) return range_reply(0, 0);
      if (member == "GetTextBeforeOffset") {
        // The character before o. For example, o = 3 on "Cancel" gives "n" with (2, 3), and o = 0
        // clamps to an empty range at 0. Any other unit answers an empty range.
        if (by_char) return range_reply(o - 1, o > 0 ? o : 0);
        return range_reply(0, 0);
      }
      if (member == "GetTextAfterOffset") {
        // The character after the one at o. For example, o = 3 on "Cancel" gives "e" with (4, 5),
        // and near the end the range clamps to empty at len. Other units answer an empty range at
        // len.
        if (by_char) return range_reply(o + 1, o + 2);
        return range_reply(len, len);
      }
      // At the offset, the answer is one character, the word around it, or the whole text for
      // sentence, line and paragraph. GetTextAtOffset treats word starts and word ends alike.
      if (by_char) return range_reply(o, o + 1);
      if (by_word) {
        const auto [s, e] = WordAt(text, o);
        return range_reply(s, e);
      }
      return range_reply(0, len);
    }
    // No attributes: an empty dictionary, with the run covering the whole text from 0 to len.
    if (member == "GetAttributes" || member == "GetAttributeRun")
      return reply([&](Writer& w) {
        { Writer a(d, w.it(), DBUS_TYPE_ARRAY, "{ss}"); }
        w.I(0);
        w.I(len);
      });
    if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet")
      return reply([&](Writer& w) { Writer a(d, w.it(), DBUS_TYPE_ARRAY, "{ss}"); });
    if (member == "GetAttributeValue") return reply([&](Writer& w) { w.S(""); });
    if (member == "GetNSelections") return reply([&](Writer& w) { w.I(0); });
    if (member == "GetSelection") return reply([&](Writer& w) { w.I(0); w.I(0); });
    if (member == "GetOffsetAtPoint") return reply([&](Writer& w) { w.I(-1); });
    if (member == "GetCharacterExtents" || member == "GetRangeExtents") {
      // The whole text's box: a character's own is the font's business.
      const uint32_t coord = HasSignature(d, call, "iu") ? [&] { Reader rd(d, call); rd.I(); return rd.U(); }()
                             : HasSignature(d, call, "iiu") ? [&] { Reader rd(d, call); rd.I(); rd.I(); return rd.U(); }()
                                                            : kCoordScreen;
      Rect r;
      if (!Extents(node, coord, &r)) r = Rect{};
      return reply([&](Writer& w) {
        w.I(r.left);
        w.I(r.top);
        w.I(r.Width());
        w.I(r.Height());
      });
    }
    return reply([&](Writer& w) { w.B(false); });  // the text is neither editable nor selectable
  }
  return Error(d, call, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
}

// Answers Get, GetAll and Set on the Properties interface. props_of lists one interface's
// properties for this object, built fresh from the tree on every call. An interface the object
// lacks yields an empty list, so Get answers UnknownProperty and GetAll an empty dictionary.
void* Bridge::AnswerProperties(void* call_message, const char* member_c, bool root, const AccessibleNode& node) {
  const DBusLibrary& d = *lib_;
  auto* call = static_cast<DBusMessage*>(call_message);
  const std::string member = member_c;
  AccessibleTree* tree = host_->Tree();
  auto props_of = [&](const std::string& iface) {
    std::vector<std::pair<const char*, Value>> p;
    if (iface == kAccessible) {
      const size_t count = root ? (tree ? tree->TopLevels().size() : 0) : node.children.size();
      p.emplace_back("Name", Str(root ? (tree ? tree->ApplicationName() : "") : node.name));
      p.emplace_back("Description", Str(root ? "" : node.description));
      // The root's parent is the desktop taken from the Embed reply. A top-level node's parent is
      // 0, which PathOf turns into the root's path.
      p.emplace_back("Parent", RefValue(root ? Ref{desktop_bus_, desktop_path_}
                                             : Ref{unique_name_, PathOf(node.parent)}));
      p.emplace_back("ChildCount", Int(static_cast<int64_t>(count)));
      p.emplace_back("Locale", Str(Locale()));
      p.emplace_back("AccessibleId", Str(""));
      p.emplace_back("HelpText", Str(""));
    } else if (iface == kApplication && root) {
      p.emplace_back("ToolkitName", Str(kToolkit));
      p.emplace_back("Version", Str("1.0"));
      p.emplace_back("AtspiVersion", Str("2.1"));
      // app_id_ holds whatever the registry last wrote through Set below.
      p.emplace_back("Id", Int(app_id_));
    } else if (iface == kAction && !root && HasAction(node)) {
      p.emplace_back("NActions", Int(1));
    } else if (iface == kText && !root && HasText(node)) {
      p.emplace_back("CharacterCount", Int(static_cast<int64_t>(ToUtf32(node.name).size())));
      p.emplace_back("CaretOffset", Int(0));
    }
    return p;
  };
  // Each member is accepted only with its exact signature. Anything else falls through to the
  // InvalidArgs error at the end.
  if (member == "Get" && HasSignature(d, call, "ss")) {
    Reader rd(d, call);
    const std::string iface = rd.S(), name = rd.S();
    for (const auto& [n, v] : props_of(iface))
      if (name == n) {
        DBusMessage* r = d.dbus_message_new_method_return(call);
        if (r) {
          Writer w(d, r);
          v.Write(w);
        }
        return r;
      }
    return Error(d, call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  }
  if (member == "GetAll" && HasSignature(d, call, "s")) {
    const std::string iface = Reader(d, call).S();
    DBusMessage* r = d.dbus_message_new_method_return(call);
    if (r) {
      Writer w(d, r);
      Writer a(d, w.it(), DBUS_TYPE_ARRAY, "{sv}");
      for (const auto& [n, v] : props_of(iface)) {
        Writer e(d, a.it(), DBUS_TYPE_DICT_ENTRY, nullptr);
        e.S(n);
        v.Write(e);
      }
    }
    return r;
  }
  // Only the root's Application Id is writable, and only with an int32 in the variant. Every other
  // Set is refused as read-only.
  if (member == "Set" && HasSignature(d, call, "ssv")) {
    Reader rd(d, call);
    const std::string iface = rd.S(), name = rd.S();
    int32_t value = 0;
    // The registry numbers the applications it knows.
    if (root && iface == kApplication && name == "Id" && rd.VariantInt(&value)) {
      app_id_ = value;
      // An empty return, since Set has no result.
      return d.dbus_message_new_method_return(call);
    }
    return Error(d, call, DBUS_ERROR_PROPERTY_READ_ONLY, "read-only property");
  }
  return Error(d, call, DBUS_ERROR_INVALID_ARGS, "invalid arguments");
}

// ---- events ----

void Bridge::Emit(AccessibleId id, const char* interface, const char* member, const char* detail, int d1, int d2,
                  char value_kind, const std::string& text_value, AccessibleId ref_value) {
  // Builds an event signal on the object's path, with the body (detail, d1, d2, variant,
  // properties). The variant holds the text for 's', a reference to ref_value for 'r', and int 0
  // otherwise. The properties dictionary is always empty. Notify, the only caller, has checked
  // that the connection is live.
  const DBusLibrary& d = *lib_;
  const std::string path = PathOf(id);
  DBusMessage* m = d.dbus_message_new_signal(path.c_str(), interface, member);
  if (!m) return;
  {
    Writer w(d, m);
    w.S(detail);
    w.I(d1);
    w.I(d2);
    Value v = value_kind == 's' ? Str(text_value) : value_kind == 'r' ? RefValue(Ref{unique_name_, PathOf(ref_value)}) : Int(0);
    v.Write(w);
    Writer props(d, w.it(), DBUS_TYPE_ARRAY, "{sv}");
  }
  // A signal expects no reply, so no serial is asked back, and the message is released right after
  // sending.
  d.dbus_connection_send(a11y_->raw(), m, nullptr);
  d.dbus_message_unref(m);
}

void Bridge::AnnounceCurrentState() {
  // The window was activated and a control focused before the registration (it waits for the
  // first frame): a screen reader that runs already hears of both now, as of a window that
  // just came up.
  AccessibleTree* tree = host_->Tree();
  if (!tree) return;
  // Walks the whole tree breadth-first by appending each node's children to the list being walked.
  // An active top-level node gets Activated, and the first focused node met gets FocusGained,
  // after all the activations. Nodes the tree cannot describe are skipped together with their
  // subtrees.
  std::vector<AccessibleId> pending = tree->TopLevels();
  AccessibleId focused = 0;
  // An index loop rather than iterators, because insert may reallocate the vector.
  for (size_t i = 0; i < pending.size(); ++i) {
    AccessibleNode n;
    if (!tree->Describe(pending[i], &n)) continue;
    if (!n.parent && (n.states & ACC_ACTIVE)) Notify(n.id, AccessibleEvent::kActivated);
    if (!focused && (n.states & ACC_FOCUSED)) focused = n.id;
    pending.insert(pending.end(), n.children.begin(), n.children.end());
  }
  if (focused) Notify(focused, AccessibleEvent::kFocusGained);
}

// Sends nothing before registration, after the connection ends, or during destruction. The node is
// described again at send time, so events carry its current name and states, and an id the tree no
// longer knows sends nothing.
void Bridge::Notify(AccessibleId id, AccessibleEvent event) {
  if (phase_ != Phase::kRegistered || !a11y_ || a11y_->dead || closing_) return;
  AccessibleTree* tree = host_->Tree();
  AccessibleNode n;
  if (!tree || !tree->Describe(id, &n)) return;
  const bool frame = n.role == AccessibleRole::kFrame;
  // Where the node sits among its parent's children now (-1: not among them).
  auto index_in_parent = [&]() {
    std::vector<AccessibleId> siblings;
    AccessibleNode parent;
    if (!n.parent) siblings = tree->TopLevels();
    else if (tree->Describe(n.parent, &parent)) siblings = parent.children;
    const auto it = std::find(siblings.begin(), siblings.end(), id);
    return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
  };
  switch (event) {
    // Gaining focus sends both the state change and the Focus event; losing it sends only the
    // state change.
    case AccessibleEvent::kFocusGained:
      Emit(id, kEventObject, "StateChanged", "focused", 1, 0, 'i', {}, 0);
      Emit(id, kEventFocus, "Focus", "", 0, 0, 'i', {}, 0);
      break;
    case AccessibleEvent::kFocusLost:
      Emit(id, kEventObject, "StateChanged", "focused", 0, 0, 'i', {}, 0);
      break;
    case AccessibleEvent::kShown:
    case AccessibleEvent::kHidden: {
      const bool shown = event == AccessibleEvent::kShown;
      // Children-changed is sent on the parent's object (the root for top levels), with the
      // child's index on add, -1 on remove, and the child itself as the variant. Shown and hidden
      // also change showing and visible, and frames get a window Create or Destroy carrying their
      // name.
      Emit(n.parent, kEventObject, "ChildrenChanged", shown ? "add" : "remove", shown ? index_in_parent() : -1, 0, 'r',
           {}, id);
      Emit(id, kEventObject, "StateChanged", "showing", shown, 0, 'i', {}, 0);
      Emit(id, kEventObject, "StateChanged", "visible", shown, 0, 'i', {}, 0);
      if (frame) Emit(id, kEventWindow, shown ? "Create" : "Destroy", "", 0, 0, 's', n.name, 0);
      break;
    }
    case AccessibleEvent::kActivated:
    case AccessibleEvent::kDeactivated: {
      const bool on = event == AccessibleEvent::kActivated;
      Emit(id, kEventWindow, on ? "Activate" : "Deactivate", "", 0, 0, 's', n.name, 0);
      Emit(id, kEventObject, "StateChanged", "active", on, 0, 'i', {}, 0);
      break;
    }
    case AccessibleEvent::kNameChanged:
      Emit(id, kEventObject, "PropertyChange", "accessible-name", 0, 0, 's', n.name, 0);
      break;
    case AccessibleEvent::kStatesChanged: {
      // The program's single enabled flag is reported as both enabled and sensitive, as StateWords
      // does. No other state change is announced here.
      const int on = (n.states & ACC_ENABLED) != 0;
      Emit(id, kEventObject, "StateChanged", "enabled", on, 0, 'i', {}, 0);
      Emit(id, kEventObject, "StateChanged", "sensitive", on, 0, 'i', {}, 0);
      break;
    }
  }
}

}  // namespace plat::atspi
