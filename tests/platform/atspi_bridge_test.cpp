// The AT-SPI bridge against a fake bus: a socket of the test's that speaks D-Bus's handshake
// and messages by a script (or breaks them on purpose). What a real bus and registry do is
// tested end to end (tests/e2e/accessibility_e2e_test.cpp); here are the peers no real bus
// would be: garbage, silence, wrong types, a bus that goes away, and the answers to requests
// with arguments of every wrong kind.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "atspi/bridge.h"
#include "atspi/dbus_library.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::atspi;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the program's side: a tree of a frame with a button and a label ----

class FakeTree : public AccessibleTree {
 public:
  // Keyed by id and filled by FillTree. Describe reads from it, so an id left out, like 99 in the
  // tests, is an object the tree no longer knows.
  std::map<AccessibleId, AccessibleNode> nodes;
  // Ids in the order the bridge handed them to RequestDefaultAction and RequestFocus. The tests
  // compare these with what DoAction and GrabFocus were asked for.
  std::vector<AccessibleId> actions, focus_requests;
  // The name the tests expect as the root's Name property ("s:VELOR").
  std::string ApplicationName() override { return "VELOR"; }
  // Only the frame is a top level, which is why the root's ChildCount is expected to be 1.
  std::vector<AccessibleId> TopLevels() override { return {1}; }
  // Copies the node out. It returns false for an unknown id, which the tests expect to reach the
  // bus as an UnknownObject error.
  bool Describe(AccessibleId id, AccessibleNode* node) override {
    auto it = nodes.find(id);
    if (it == nodes.end()) return false;
    *node = it->second;
    return true;
  }
  // Records the id and always reports success, so a DoAction the bridge passes on is answered
  // "b:1".
  bool RequestDefaultAction(AccessibleId id) override {
    actions.push_back(id);
    return true;
  }
  // Records the id and always reports success, so GrabFocus is answered "b:1".
  bool RequestFocus(AccessibleId id) override {
    focus_requests.push_back(id);
    return true;
  }
};

// Gives the bridge the fake tree and a fixed client origin. Screen coordinates in the tests are
// therefore a node's rect moved by (100, 50).
class FakeHost : public BridgeHost {
 public:
  FakeTree tree;
  AccessibleTree* Tree() override { return &tree; }
  // Every window's client origin is at (100, 50) on the screen.
  bool ToScreen(HWND, const Rect& r, Rect* out) override {
    *out = Rect{r.left + 100, r.top + 50, r.right + 100, r.bottom + 50};
    return true;
  }
  // Every top-level window sits at the same origin, so a node's window makes no difference to
  // where its frame is.
  bool TopLevelOrigin(HWND, Point* o) override {
    *o = Point{100, 50};
    return true;
  }
};

// A frame (id 1) with a button (2) and a label (3). Only the button has its own window; the label
// shares the frame's. Tests reach these nodes by paths ending in their ids.
void FillTree(FakeTree& t) {
  HWND frame = reinterpret_cast<HWND>(uintptr_t{1});
  AccessibleNode f;
  f.id = 1;
  f.role = AccessibleRole::kFrame;
  f.name = "Setup";
  // The frame is active, so the registration is expected to announce Window.Activate and "active
  // 1" for it.
  f.states = ACC_SHOWING | ACC_VISIBLE | ACC_ENABLED | ACC_ACTIVE;
  f.window = frame;
  f.rect = Rect{0, 0, 546, 319};
  f.children = {2, 3};
  AccessibleNode b;
  b.id = 2;
  b.parent = 1;
  b.role = AccessibleRole::kPushButton;
  // Text offsets in the tests count characters, not bytes: CharacterCount is 10, and GetText(3, 5)
  // is "/ ".
  b.name = "\xE5\x85\xB3\xE9\x97\xAD / Close";
  // The button is focused, so the registration is expected to end with its focus signals.
  b.states = ACC_SHOWING | ACC_VISIBLE | ACC_ENABLED | ACC_FOCUSABLE | ACC_FOCUSED;
  b.window = reinterpret_cast<HWND>(uintptr_t{2});
  b.rect = Rect{0, 0, 81, 25};
  // The one action. An index other than 0 names no action, and GetName(-5) is expected to give an
  // empty name.
  b.default_action = "click";
  AccessibleNode l;
  l.id = 3;
  l.parent = 1;
  // A label has no default action, so Action calls on it are expected to fail with
  // UnknownInterface.
  l.role = AccessibleRole::kLabel;
  l.name = "Bad \xFF\xFE bytes\xC3";  // not UTF-8: what libdbus would end the program over
  l.states = ACC_SHOWING | ACC_VISIBLE | ACC_ENABLED;
  l.window = frame;
  // In the frame's coordinates. GetExtents with coordinate type 2 is expected to report its left
  // as 112.
  l.rect = Rect{112, 280, 324, 293};
  // Child order in the frame's list gives GetIndexInParent: the button is 0, the label 1.
  t.nodes = {{1, f}, {2, b}, {3, l}};
}

// ---- the fake bus ----

DBusMessage* Ref(DBusMessage* m) { return dbus_message_ref(m); }

// A fake bus on a Unix socket in a private temporary folder. One thread accepts connections and
// serves one at a time until it ends. The test thread queues calls and reads replies and signals
// under mu_. A byte on the wake_ pipe makes the thread's poll return, so it sees stop_, hang_up_
// or queued messages.
class FakePeer {
 public:
  enum class Mode {
    kCloseAtOnce,      // accepts and closes
    kGarbageAuth,      // answers the handshake with nonsense
    kGarbageMessages,  // completes the handshake, then sends bytes that are no message
    kSilent,           // completes the handshake, then never says anything
    kScript,           // answers each message with what the responder gives
  };
  // The messages to send in answer to one received; unreffed after sending.
  using Responder = std::function<std::vector<DBusMessage*>(DBusMessage* in)>;

  // mkdtemp fills tmpl in place, and its result is copied into dir_ before tmpl goes away. The
  // thread starts last, once the socket and pipe it polls exist.
  explicit FakePeer(Mode mode, Responder responder = {}) : mode_(mode), responder_(std::move(responder)) {
    char tmpl[] = "/tmp/atspi-peer-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/bus";
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The length limit and the zeroed sockaddr_un leave the path NUL-terminated even when it is
    // truncated.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    EXPECT_EQ(pipe(wake_), 0);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set before the wake byte, so the woken poll sees it. The join comes before the
  // descriptors are closed, and messages still held are unreffed under the lock.
  ~FakePeer() {
    stop_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [serial, m] : replies_) dbus_message_unref(m);
    for (DBusMessage* m : outgoing_) dbus_message_unref(m);
    for (DBusMessage* m : signal_messages_) dbus_message_unref(m);
    fs::remove_all(dir_);
  }
  // In libdbus's address syntax, as Bridge::Start takes it.
  std::string address() const { return "unix:path=" + path_; }

  // Sends a method call to the bridge; its answer shows in Reply(serial).
  uint32_t Call(const char* path, const char* iface, const char* member, const std::function<void(DBusMessage*)>& args = {}) {
    // No destination is set: the bridge is the only peer on this connection.
    DBusMessage* m = dbus_message_new_method_call(nullptr, path, iface, member);
    if (args) args(m);
    return Queue(m);
  }
  // Takes ownership of m. Its serial comes from the same counter SendMessage uses, so a Reply
  // lookup never mixes up two messages. The wake byte makes Serve flush it.
  uint32_t Queue(DBusMessage* m) {
    std::lock_guard<std::mutex> lock(mu_);
    const uint32_t serial = next_serial_++;
    dbus_message_set_serial(m, serial);
    outgoing_.push_back(m);
    (void)!write(wake_[1], "x", 1);
    return serial;
  }
  // The returned message stays owned by the peer until its destructor. It is null until an answer
  // with that reply serial has arrived.
  DBusMessage* Reply(uint32_t serial) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = replies_.find(serial);
    return it == replies_.end() ? nullptr : it->second;
  }
  // "interface.member signature" of every signal received.
  std::vector<std::string> Signals() {
    std::lock_guard<std::mutex> lock(mu_);
    return signals_;
  }
  // Borrowed pointers, valid for the peer's lifetime. SignalsFrom reads their arguments.
  std::vector<DBusMessage*> SignalMessages() {
    std::lock_guard<std::mutex> lock(mu_);
    return signal_messages_;
  }
  // Ends the connection from the bus's side.
  void Disconnect() {
    // Serve checks hang_up_ on each turn and returns, and Run then closes the connection. Any
    // later connection is ended at once too, because the flag stays set.
    hang_up_ = true;
    (void)!write(wake_[1], "x", 1);
  }

 private:
  // Serves one connection at a time: while Serve runs, further connections wait in the listen
  // queue.
  void Run() {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
      // Waits with no timeout. An interrupted or failed poll just loops and checks stop_ again.
      if (poll(p, 2, -1) <= 0) continue;
      // Emptied so the level-triggered pipe does not keep waking poll.
      if (p[1].revents) Drain();
      if (p[0].revents & POLLIN) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          Serve(fd);
          close(fd);
        }
      }
    }
  }
  // Several wake bytes written before the thread ran are consumed by one read of up to 64.
  void Drain() {
    char buf[64];
    (void)!read(wake_[0], buf, sizeof buf);
  }
  // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test process.
  // Failures are ignored, as the connection ends on the next recv.
  void Send(int fd, const void* data, size_t n) { (void)!::send(fd, data, n, MSG_NOSIGNAL); }
  void Send(int fd, std::string_view s) { Send(fd, s.data(), s.size()); }
  // Messages made by a responder have serial 0 and get the next one here. dbus_message_marshal
  // gives the wire bytes, which are freed with dbus_free.
  void SendMessage(int fd, DBusMessage* m) {
    if (!dbus_message_get_serial(m)) {
      std::lock_guard<std::mutex> lock(mu_);
      dbus_message_set_serial(m, next_serial_++);
    }
    char* bytes = nullptr;
    int len = 0;
    if (dbus_message_marshal(m, &bytes, &len)) {
      Send(fd, bytes, static_cast<size_t>(len));
      dbus_free(bytes);
    }
  }

  void Serve(int fd) {
    // Closing before reading anything: Run closes fd as soon as this returns.
    if (mode_ == Mode::kCloseAtOnce) return;
    std::string in;
    bool begun = false;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
      // Checked before flushing, so nothing more is sent once Disconnect is called.
      if (hang_up_) return;
      // Queued calls go out only after BEGIN. Before that, the client is still reading handshake
      // lines.
      if (begun) Flush(fd);
      if (poll(p, 2, -1) <= 0) continue;
      if (p[1].revents) Drain();
      // Only the pipe woke it: flush on the next turn without reading.
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // End of file or an error ends this connection, and Run goes back to accepting.
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      if (!begun) {
        // The handshake: a NUL, then lines.
        if (!in.empty() && in[0] == '\0') in.erase(0, 1);
        // Takes whole CRLF lines and stops at BEGIN. Bytes after BEGIN, which may already hold the
        // first message, stay in `in` for the loop below.
        for (size_t eol; !begun && (eol = in.find("\r\n")) != std::string::npos;) {
          const std::string line = in.substr(0, eol);
          in.erase(0, eol + 2);
          // Any AUTH line is accepted with an OK carrying a 32-hex-digit guid. In kGarbageAuth the
          // client gets an unknown command, a REJECTED and a bare OK instead.
          if (line.rfind("AUTH", 0) == 0) {
            if (mode_ == Mode::kGarbageAuth) Send(fd, "WHATEVER \x01\x02\x03\r\nREJECTED\r\nOK\r\n");
            else Send(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
          } else if (line == "NEGOTIATE_UNIX_FD") {
            // File-descriptor passing is refused, which a client has to accept and go on without.
            Send(fd, "ERROR\r\n");
          } else if (line == "BEGIN") {
            begun = true;
            // Exactly 40 bytes of the literal, sent right after BEGIN as if they were a message.
            if (mode_ == Mode::kGarbageMessages) Send(fd, std::string("l\x07\xff\x01garbage that is no message at all....", 40));
          }
        }
        if (!begun) continue;
      }
      // Only kScript parses messages. The other modes throw away whatever the client sends.
      if (mode_ != Mode::kScript) {
        in.clear();
        continue;
      }
      for (;;) {
        // A count of 0 means the header is still incomplete, and a negative count means the bytes
        // are no message. Either case, or a message not wholly received, stops parsing until more
        // bytes arrive.
        const int need = dbus_message_demarshal_bytes_needed(in.data(), static_cast<int>(in.size()));
        if (need <= 0 || static_cast<size_t>(need) > in.size()) break;
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* m = dbus_message_demarshal(in.data(), need, &err);
        dbus_error_free(&err);
        in.erase(0, static_cast<size_t>(need));
        // A message libdbus cannot demarshal ends the connection.
        if (!m) return;
        Received(fd, m);
        // Received takes its own reference on anything it keeps, so this unref frees only what it
        // passed over.
        dbus_message_unref(m);
      }
    }
  }
  // Answers and errors are filed by the serial they answer. Signals are recorded. Anything else,
  // such as a method call from the bridge, goes to the responder.
  void Received(int fd, DBusMessage* m) {
    const int type = dbus_message_get_type(m);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      std::lock_guard<std::mutex> lock(mu_);
      replies_[dbus_message_get_reply_serial(m)] = Ref(m);
      return;
    }
    if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
      std::lock_guard<std::mutex> lock(mu_);
      // For example "org.a11y.atspi.Event.Focus.Focus siiva{sv}".
      signals_.push_back(std::string(dbus_message_get_interface(m)) + "." + dbus_message_get_member(m) + " " +
                         dbus_message_get_signature(m));
      signal_messages_.push_back(Ref(m));
      return;
    }
    // With no responder, method calls from the bridge go unanswered.
    if (!responder_) return;
    for (DBusMessage* r : responder_(m)) {
      // Null entries are skipped, so a responder may leave a message out.
      if (!r) continue;
      SendMessage(fd, r);
      dbus_message_unref(r);
    }
  }
  // The queue is taken under the lock and sent outside it, so Queue is not held up while the bytes
  // go out.
  void Flush(int fd) {
    std::vector<DBusMessage*> out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      out.swap(outgoing_);
    }
    for (DBusMessage* m : out) {
      SendMessage(fd, m);
      dbus_message_unref(m);
    }
  }

  Mode mode_;
  Responder responder_;
  std::string dir_, path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Written by the test thread and read by the peer's thread, hence atomic.
  std::atomic<bool> stop_{false}, hang_up_{false};
  // Guards next_serial_ and the four containers below, which both threads touch.
  std::mutex mu_;
  uint32_t next_serial_ = 1000;
  std::vector<DBusMessage*> outgoing_;
  // Keyed by the serial that Call or Queue returned.
  std::map<uint32_t, DBusMessage*> replies_;
  std::vector<std::string> signals_;
  std::vector<DBusMessage*> signal_messages_;
};


// ---- building the fake bus's answers ----

DBusMessage* Return(DBusMessage* in, const std::function<void(DBusMessageIter*)>& fill) {
  // Addressed to in's serial. fill appends the body, and the caller owns the result.
  DBusMessage* r = dbus_message_new_method_return(in);
  DBusMessageIter it;
  dbus_message_iter_init_append(r, &it);
  if (fill) fill(&it);
  return r;
}
// append_basic takes the address of the char pointer for a string, not the pointer itself.
void AppendString(DBusMessageIter* it, const char* s) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s); }
void AppendInt(DBusMessageIter* it, int32_t v) { dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v); }
// A (so) struct of a bus name and an object path, the form the tests expect for Embed's answer and
// for object references.
void AppendRef(DBusMessageIter* it, const char* bus, const char* path) {
  DBusMessageIter st;
  dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &st);
  AppendString(&st, bus);
  dbus_message_iter_append_basic(&st, DBUS_TYPE_OBJECT_PATH, &path);
  dbus_message_iter_close_container(it, &st);
}
// a{sv} with one entry whose value is a boolean, or a string when as_string.
void AppendStatus(DBusMessageIter* it, const char* key, bool value, bool as_string) {
  // The variant's type follows as_string, so the bridge can be given a status of the wrong type.
  DBusMessageIter a, e, v;
  dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &a);
  dbus_message_iter_open_container(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  AppendString(&e, key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, as_string ? "s" : "b", &v);
  if (as_string) {
    AppendString(&v, value ? "true" : "false");
  } else {
    // append_basic needs the 32-bit dbus_bool_t, not a C++ bool.
    dbus_bool_t b = value;
    dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
  }
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(&a, &e);
  dbus_message_iter_close_container(it, &a);
}
bool Is(DBusMessage* m, const char* member) { return std::strcmp(dbus_message_get_member(m), member) == 0; }

// How the fake accessibility bus and registry answer Hello and Embed.
enum class Answer { kRight, kWrongType, kError, kHangUp };
// Answers Hello and Embed as the Answer values say. kHangUp only sets *hang_up and then answers
// rightly.
FakePeer::Responder A11yBus(Answer hello, Answer embed, std::atomic<bool>* hang_up = nullptr) {
  return [=](DBusMessage* in) -> std::vector<DBusMessage*> {
    // Every other call takes kRight, which for it falls through to no answer at all.
    const Answer a = Is(in, "Hello") ? hello : Is(in, "Embed") ? embed : Answer::kRight;
    if (a == Answer::kError) return {dbus_message_new_error(in, DBUS_ERROR_FAILED, "no")};
    if (a == Answer::kHangUp && hang_up) *hang_up = true;
    // A 32-bit integer where the bridge expects a name or a reference.
    if (a == Answer::kWrongType) return {Return(in, [](DBusMessageIter* it) { AppendInt(it, 42); })};
    // The bridge's unique name. The tests expect it as the bus name in references to its own
    // objects, such as "s::1.42".
    if (Is(in, "Hello")) return {Return(in, [](DBusMessageIter* it) { AppendString(it, ":1.42"); })};
    if (Is(in, "Embed"))
      return {Return(in, [](DBusMessageIter* it) { AppendRef(it, ":1.0", "/org/a11y/atspi/accessible/root"); })};
    return {};
  };
}

// How the fake session bus answers org.a11y.Status and GetAddress.
struct SessionScript {
  // The one key in the status answer. Only IsEnabled and ScreenReaderEnabled are expected to turn
  // the bridge on.
  const char* key = "IsEnabled";
  bool enabled = true;
  // Sends the flag as the string "true" or "false", not as a boolean.
  bool enabled_as_string = false;
  // Answers GetAddress with the integer 7 instead of a string.
  bool address_as_int = false;
  std::string address;
};
// The arguments of GetAll and GetAddress are not looked at. Any other member gets UnknownMethod.
FakePeer::Responder SessionBus(const SessionScript& s) {
  return [=](DBusMessage* in) -> std::vector<DBusMessage*> {
    if (Is(in, "Hello")) return {Return(in, [](DBusMessageIter* it) { AppendString(it, ":1.7"); })};
    if (Is(in, "GetAll"))
      return {Return(in, [&](DBusMessageIter* it) { AppendStatus(it, s.key, s.enabled, s.enabled_as_string); })};
    if (Is(in, "GetAddress"))
      return {Return(in, [&](DBusMessageIter* it) {
        if (s.address_as_int) AppendInt(it, 7);
        else AppendString(it, s.address.c_str());
      })};
    return {dbus_message_new_error(in, DBUS_ERROR_UNKNOWN_METHOD, "no")};
  };
}

// Runs the bridge's part of the program's wait until done() holds; false past the deadline.
bool Pump(Bridge& b, const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The deadline is checked only between turns, so a turn may run up to one poll timeout past it.
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::vector<pollfd> fds;
    int timeout = -1;
    // Adds the bridge's descriptors to fds and lowers timeout to its next deadline. A timeout of
    // -1 means it has none.
    b.AddPollFds(&fds, &timeout);
    // What the fake bus's thread records wakes nothing here: look again every few milliseconds.
    timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    poll(fds.data(), fds.size(), timeout);
    // Called after a timeout as well, so the bridge can act on deadlines that have passed.
    b.HandlePoll(fds.data(), fds.size());
  }
  return true;
}

// Returns null after recording a failure, so tests go on and fail where they need the library.
const DBusLibrary* Lib() {
  const DBusLibrary* lib = LoadDBusLibrary();
  EXPECT_NE(lib, nullptr) << "libdbus-1.so.3 is not installed";
  return lib;
}

}  // namespace

// SessionBusAddress(env, runtime) is expected to keep the first unix: entry of env. It drops
// autolaunch:, unixexec:, tcp: and disabled: entries. Only with env unset or empty does it use
// runtime's "bus", and only when that is a socket in an absolute folder.
TEST(SessionBusAddress, KeepsWhatLibdbusCanOpenWithoutStartingABus) {
  const fs::path dir = fs::temp_directory_path() / ("atspi-runtime-" + std::to_string(getpid()));
  fs::create_directories(dir / "with-socket");
  fs::create_directories(dir / "with-file");
  {
    // An empty regular file named like the bus, to show that only a socket is taken.
    std::FILE* f = std::fopen((dir / "with-file/bus").c_str(), "w");
    std::fclose(f);
  }
  // Binding creates the socket file. Nothing listens on it, since the case only looks at the
  // file's type.
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (dir / "with-socket/bus").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string sock_dir = (dir / "with-socket").string(), file_dir = (dir / "with-file").string();
  struct Case {
    const char* env;
    const char* runtime;
    std::string want;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", nullptr, "unix:path=/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=ab", nullptr, "unix:abstract=/tmp/dbus-x,guid=ab"},
      {"autolaunch:", sock_dir.c_str(), ""},  // set, so the runtime folder is not looked at
      {"autolaunch:scope=*user;unix:path=/b", nullptr, "unix:path=/b"},
      {"unix:path=/a;autolaunch:", nullptr, "unix:path=/a"},
      {"unix:path=/a;;tcp:host=localhost,port=1", nullptr, "unix:path=/a"},
      {"unixexec:path=/bin/sh,argv1=-c;unix:path=/b", nullptr, "unix:path=/b"},
      {"tcp:host=127.0.0.1,port=9", sock_dir.c_str(), ""},
      {"disabled:", sock_dir.c_str(), ""},
      {nullptr, sock_dir.c_str(), "unix:path=" + sock_dir + "/bus"},
      {"", sock_dir.c_str(), "unix:path=" + sock_dir + "/bus"},
      {nullptr, file_dir.c_str(), ""},  // a file is no bus
      {nullptr, "relative/dir", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionBusAddress(c.env, c.runtime), c.want) << (c.env ? c.env : "(unset)") << " / "
                                                          << (c.runtime ? c.runtime : "(unset)");
  // Closing the socket before removing the folder that holds its file.
  close(s);
  fs::remove_all(dir);
}

// Empty addresses for both buses: no connection is tried. Then there is nothing to poll and no
// deadline.
TEST(AtSpiBridge, WithNoBusToAskItIsOffAtOnce) {
  FakeHost host;
  Bridge b(&host, Lib());
  b.Start("", "");
  EXPECT_EQ(b.phase(), Phase::kOff);
  std::vector<pollfd> fds;
  int timeout = -1;
  b.AddPollFds(&fds, &timeout);
  EXPECT_TRUE(fds.empty());
  EXPECT_EQ(timeout, -1) << "nothing to wake the program for";
}

// Each case makes a fresh peer. via_session decides whether its address is given as the
// accessibility bus (Start's first argument) or the session bus (its second).
TEST(AtSpiBridge, BrokenBusesTurnItOffQuietly) {
  struct Case {
    const char* what;
    bool via_session;
    FakePeer::Mode mode;
    std::function<FakePeer::Responder()> responder;
  };
  using M = FakePeer::Mode;
  const Case cases[] = {
      {"accessibility bus that closes at once", false, M::kCloseAtOnce, {}},
      {"accessibility bus with a garbage handshake", false, M::kGarbageAuth, {}},
      {"accessibility bus that sends no message but garbage", false, M::kGarbageMessages, {}},
      {"Hello answered with a number", false, M::kScript, [] { return A11yBus(Answer::kWrongType, Answer::kRight); }},
      {"Hello answered with an error", false, M::kScript, [] { return A11yBus(Answer::kError, Answer::kRight); }},
      {"Embed answered with an error", false, M::kScript, [] { return A11yBus(Answer::kRight, Answer::kError); }},
      {"session bus that closes at once", true, M::kCloseAtOnce, {}},
      {"session bus with a garbage handshake", true, M::kGarbageAuth, {}},
      {"session bus that sends garbage", true, M::kGarbageMessages, {}},
      {"IsEnabled false", true, M::kScript, [] { return SessionBus({"IsEnabled", false, false, false, ""}); }},
      {"IsEnabled as a string", true, M::kScript, [] { return SessionBus({"IsEnabled", true, true, false, ""}); }},
      {"only an unknown key true", true, M::kScript, [] { return SessionBus({"SomethingElse", true, false, false, ""}); }},
      {"address answered with a number", true, M::kScript,
       [] { return SessionBus({"IsEnabled", true, false, true, ""}); }},
      {"an empty address", true, M::kScript, [] { return SessionBus({"IsEnabled", true, false, false, ""}); }},
      {"an address where nothing listens", true, M::kScript,
       [] { return SessionBus({"ScreenReaderEnabled", true, false, false, "unix:path=/nonexistent/at-spi/bus"}); }},
      {"an address that is no address", true, M::kScript,
       [] { return SessionBus({"IsEnabled", true, false, false, "\x01garbage;;=,"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh responder for each case, since each peer owns its own.
    FakePeer peer(c.mode, c.responder ? c.responder() : FakePeer::Responder{});
    FakeHost host;
    FillTree(host.tree);
    Bridge b(&host, Lib());
    b.Start(c.via_session ? "" : peer.address(), c.via_session ? peer.address() : "");
    // On failure the phase is printed as its number.
    EXPECT_TRUE(Pump(b, [&] { return b.phase() == Phase::kOff; })) << "still " << static_cast<int>(b.phase());
    std::vector<pollfd> fds;
    int timeout = -1;
    // Once off, the bridge is expected to leave the program nothing to poll and no deadline.
    b.AddPollFds(&fds, &timeout);
    EXPECT_TRUE(fds.empty()) << "connections are closed";
    EXPECT_EQ(timeout, -1);
  }
}

TEST(AtSpiBridge, TheSessionBusLeadsToTheAccessibilityBus) {
  // One accessibility bus serves both iterations. Each session bus points the bridge at it.
  FakePeer a11y(FakePeer::Mode::kScript, A11yBus(Answer::kRight, Answer::kRight));
  for (const char* key : {"IsEnabled", "ScreenReaderEnabled"}) {
    SCOPED_TRACE(key);
    FakePeer session(FakePeer::Mode::kScript, SessionBus({key, true, false, false, a11y.address()}));
    FakeHost host;
    FillTree(host.tree);
    // No library given: the session bus is asked without one, and it is loaded for the
    // accessibility bus.
    Bridge b(&host, nullptr);
    b.Start("", session.address());
    // Start returns before any answer, so the bridge is still asking right after.
    EXPECT_EQ(b.phase(), Phase::kAskingSession);
    // Waits until it leaves both waiting phases. Registered, not Off, must be where it lands.
    ASSERT_TRUE(Pump(b, [&] { return b.phase() != Phase::kAskingSession && b.phase() != Phase::kConnecting; }));
    EXPECT_EQ(b.phase(), Phase::kRegistered);
  }
}

TEST(AtSpiBridge, NoBusAtTheAddressIsOffWithoutWaiting) {
  FakeHost host;
  // Nothing listens, or the address is none libdbus may open: never a bus or a program started
  // (autolaunch:, unixexec:), never a wait on the network.
  for (const char* address : {"unix:path=/nonexistent/bus", "nonsense", "tcp:host=", "unix:", "autolaunch:",
                              "unixexec:path=/bin/sh,argv1=-c,argv2=exit", "tcp:host=127.0.0.1,port=9",
                              "disabled:"}) {
    // Each address is tried both as the accessibility bus and as the session bus, each with its
    // own bridge.
    Bridge a11y(&host, Lib());
    a11y.Start(address, "");
    EXPECT_EQ(a11y.phase(), Phase::kOff) << address;
    Bridge session(&host, Lib());
    session.Start("", address);
    EXPECT_EQ(session.phase(), Phase::kOff) << address;
  }
}

TEST(AtSpiBridge, ASilentBusNeverHoldsTheProgram) {
  for (bool via_session : {false, true}) {
    // The handshake completes, but no call from the bridge is ever answered.
    FakePeer peer(FakePeer::Mode::kSilent);
    FakeHost host;
    auto b = std::make_unique<Bridge>(&host, Lib());
    // Start returns although the bus never answers: the program carries on to its wait.
    b->Start(via_session ? "" : peer.address(), via_session ? peer.address() : "");
    // The phase shows which call is left waiting: the session bus question, or the connection to
    // the accessibility bus.
    EXPECT_EQ(b->phase(), via_session ? Phase::kAskingSession : Phase::kConnecting);
    std::vector<pollfd> fds;
    int timeout = -1;
    b->AddPollFds(&fds, &timeout);
    EXPECT_FALSE(fds.empty());
    // A timeout of zero or more shows the pending call's deadline.
    EXPECT_GE(timeout, 0) << "the call under way has a deadline";
    // The bridge is destroyed while its call waits, and before the peer that holds the other end.
    b.reset();  // ends with a call still under way
  }
}

// peer_ is declared before bridge_, so the bridge is destroyed first and the bus outlives it.
class RegisteredBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    FillTree(host_.tree);
    bridge_ = std::make_unique<Bridge>(&host_, Lib());
    bridge_->Start(peer_.address(), "");
    // Registration counts as done once the bridge leaves kConnecting. It must be Registered, not
    // Off.
    ASSERT_TRUE(Pump(*bridge_, [&] { return bridge_->phase() != Phase::kConnecting; }));
    ASSERT_EQ(bridge_->phase(), Phase::kRegistered);
  }
  // A method call from the fake bus; its answer (owned by the peer).
  DBusMessage* Ask(const char* path, const char* iface, const char* member,
                   const std::function<void(DBusMessageIter*)>& args = {}) {
    // The arguments are appended through an iterator on the new call before Queue gives it a
    // serial.
    const uint32_t serial = peer_.Call(path, iface, member, [&](DBusMessage* m) {
      DBusMessageIter it;
      dbus_message_iter_init_append(m, &it);
      if (args) args(&it);
    });
    DBusMessage* reply = nullptr;
    // Null comes back if no answer arrives within Pump's limit.
    EXPECT_TRUE(Pump(*bridge_, [&] { return (reply = peer_.Reply(serial)) != nullptr; })) << member;
    return reply;
  }

  FakePeer peer_{FakePeer::Mode::kScript, A11yBus(Answer::kRight, Answer::kRight)};
  FakeHost host_;
  std::unique_ptr<Bridge> bridge_;
};

// The first basic value of a reply, as text ("s:...", "i:...", "u:...", "b:...", "o:...").
std::string First(DBusMessage* m) {
  // A message without arguments gives "(none)".
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it)) return "(none)";
  for (;;) {
    const int t = dbus_message_iter_get_arg_type(&it);
    // Descends into the first element of each container: "(iiii)" gives its first int, "a{sv}" the
    // first key, "v" the value inside.
    if (t == DBUS_TYPE_VARIANT || t == DBUS_TYPE_STRUCT || t == DBUS_TYPE_ARRAY || t == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&it, &inner);
      // An empty container, like Cache.GetItems's array, gives "(empty)".
      if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_INVALID) return "(empty)";
      it = inner;
      continue;
    }
    if (t == DBUS_TYPE_STRING || t == DBUS_TYPE_OBJECT_PATH) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&it, &s);
      // Object references read as "s:" plus the bus name: ":1.42" gives "s::1.42", and the null
      // object's empty name gives "s:".
      return std::string(t == DBUS_TYPE_STRING ? "s:" : "o:") + s;
    }
    if (t == DBUS_TYPE_INT32 || t == DBUS_TYPE_UINT32 || t == DBUS_TYPE_BOOLEAN) {
      // INT32, UINT32 and dbus_bool_t are all four bytes, so one uint32_t holds each.
      uint32_t v = 0;
      dbus_message_iter_get_basic(&it, &v);
      return std::string(t == DBUS_TYPE_INT32 ? "i:" : t == DBUS_TYPE_UINT32 ? "u:" : "b:") +
             std::to_string(t == DBUS_TYPE_INT32 ? static_cast<int64_t>(static_cast<int32_t>(v)) : v);
    }
    // Any other basic type shows as its type code.
    return "(type " + std::to_string(t) + ")";
  }
}

TEST_F(RegisteredBridge, AnswersWhatScreenReadersAsk) {
  const char* root = "/org/a11y/atspi/accessible/root";
  const char* frame = "/org/a11y/atspi/accessible/1";
  const char* button = "/org/a11y/atspi/accessible/2";
  const char* label = "/org/a11y/atspi/accessible/3";
  // Each builder returns an appender that adds that call's arguments, as Ask expects.
  auto str = [](const char* s) { return [s](DBusMessageIter* it) { AppendString(it, s); }; };
  auto two = [](const char* a, const char* b) {
    return [a, b](DBusMessageIter* it) {
      AppendString(it, a);
      AppendString(it, b);
    };
  };
  auto ints = [](std::vector<int32_t> v) {
    return [v](DBusMessageIter* it) {
      for (int32_t i : v) AppendInt(it, i);
    };
  };
  auto u32 = [](uint32_t v) { return [v](DBusMessageIter* it) { dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v); }; };
  struct Case {
    const char* path;
    const char* iface;
    const char* member;
    std::function<void(DBusMessageIter*)> args;
    const char* signature;  // of the return; nullptr: an error
    std::string first;      // its first basic value, or the error's name
  };
  const char* A = "org.a11y.atspi.Accessible";
  const char* P = "org.freedesktop.DBus.Properties";
  // GetExtents with types 0, 1 and 2 gives the button's left as 0+100 on the screen, 0 in its
  // window, and the label's as 112 in the frame. DoAction(1) names no action on the button, so it
  // gives "b:0". GetText(50, -7) starts past the end and gives "".
  const Case cases[] = {
      {root, P, "Get", two(A, "Name"), "v", "s:VELOR"},
      {root, P, "Get", two(A, "ChildCount"), "v", "i:1"},
      {root, P, "Get", two(A, "Parent"), "v", "s::1.0"},  // the desktop, as Embed said
      {root, P, "Get", two("org.a11y.atspi.Application", "AtspiVersion"), "v", "s:2.1"},
      {root, P, "Get", two(A, "NoSuchProperty"), nullptr, DBUS_ERROR_UNKNOWN_PROPERTY},
      {root, P, "GetAll", str(A), "a{sv}", "s:Name"},
      {root, P, "Get", str(A), nullptr, DBUS_ERROR_INVALID_ARGS},
      {root, A, "GetChildren", {}, "a(so)", "s::1.42"},
      {root, A, "GetRole", {}, "u", "u:75"},
      {root, nullptr, "GetRole", {}, "u", "u:75"},  // no interface named
      {frame, A, "GetRole", {}, "u", "u:23"},
      {frame, A, "GetChildAtIndex", ints({1}), "(so)", "s::1.42"},
      {frame, A, "GetChildAtIndex", ints({7}), "(so)", "s:"},  // the null object
      {frame, A, "GetChildAtIndex", str("1"), nullptr, DBUS_ERROR_INVALID_ARGS},
      {frame, A, "GetChildAtIndex", {}, nullptr, DBUS_ERROR_INVALID_ARGS},
      {button, A, "GetRole", {}, "u", "u:43"},
      {button, A, "GetRoleName", {}, "s", "s:push button"},
      {button, A, "GetIndexInParent", {}, "i", "i:0"},
      {label, A, "GetIndexInParent", {}, "i", "i:1"},
      {label, A, "GetRole", {}, "u", "u:29"},
      // focusable (11), focused (12), enabled (8), sensitive (24), showing (25), visible (30)
      {button, A, "GetState", {}, "au", "u:" + std::to_string((1u << 8) | (1u << 11) | (1u << 12) | (1u << 24) |
                                                              (1u << 25) | (1u << 30))},
      {button, "org.a11y.atspi.Action", "GetName", ints({0}), "s", "s:click"},
      {button, "org.a11y.atspi.Action", "GetName", ints({-5}), "s", "s:"},
      {button, "org.a11y.atspi.Action", "DoAction", ints({1}), "b", "b:0"},
      {label, "org.a11y.atspi.Action", "DoAction", ints({0}), nullptr, DBUS_ERROR_UNKNOWN_INTERFACE},
      {button, "org.a11y.atspi.Component", "GetExtents", u32(0), "(iiii)", "i:100"},
      {button, "org.a11y.atspi.Component", "GetExtents", u32(1), "(iiii)", "i:0"},
      {label, "org.a11y.atspi.Component", "GetExtents", u32(2), "(iiii)", "i:112"},  // in the frame
      {frame, "org.a11y.atspi.Component", "Contains", [](DBusMessageIter* it) {
         // (101, 51) on the screen (type 0) is one pixel inside the frame, whose client origin is
         // (100, 50).
         AppendInt(it, 101); AppendInt(it, 51); uint32_t c = 0; dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &c); },
       "b", "b:1"},
      {frame, "org.a11y.atspi.Component", "GetAccessibleAtPoint", [](DBusMessageIter* it) {
         // (230, 340) on the screen is (130, 290) in the frame, inside the label's rect of
         // 112..324 by 280..293.
         AppendInt(it, 230); AppendInt(it, 340); uint32_t c = 0; dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &c); },
       "(so)", "s::1.42"},
      {button, "org.a11y.atspi.Text", "GetText", ints({0, -1}), "s", "s:\xE5\x85\xB3\xE9\x97\xAD / Close"},
      {button, "org.a11y.atspi.Text", "GetText", ints({3, 5}), "s", "s:/ "},
      {button, "org.a11y.atspi.Text", "GetText", ints({50, -7}), "s", "s:"},
      {button, "org.a11y.atspi.Text", "GetCharacterAtOffset", ints({0}), "i", "i:20851"},  // U+5173
      {button, "org.a11y.atspi.Text", "GetStringAtOffset", [](DBusMessageIter* it) {
         // Offset 6 falls inside "Close", which boundary type 1 returns as the whole word.
         AppendInt(it, 6); uint32_t word = 1; dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &word); },
       "sii", "s:Close"},
      {button, P, "Get", two("org.a11y.atspi.Text", "CharacterCount"), "v", "i:10"},
      // Invalid UTF-8 in a name reaches the bus as replacement characters, never as an abort.
      {label, "org.a11y.atspi.Text", "GetText", ints({0, -1}), "s", "s:Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\xEF\xBF\xBD"},
      {label, P, "Get", two(A, "Name"), "v", "s:Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\xEF\xBF\xBD"},
      {"/org/a11y/atspi/accessible/99", A, "GetRole", {}, nullptr, DBUS_ERROR_UNKNOWN_OBJECT},
      {"/org/a11y/atspi/accessible/2x", A, "GetRole", {}, nullptr, DBUS_ERROR_UNKNOWN_OBJECT},
      {"/org/a11y/atspi/accessible/99999999999999", A, "GetRole", {}, nullptr, DBUS_ERROR_UNKNOWN_OBJECT},
      {"/elsewhere", A, "GetRole", {}, nullptr, DBUS_ERROR_UNKNOWN_OBJECT},
      {button, A, "NoSuchMethod", {}, nullptr, DBUS_ERROR_UNKNOWN_METHOD},
      {button, "org.example.Nothing", "GetRole", {}, nullptr, DBUS_ERROR_UNKNOWN_INTERFACE},
      {"/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", {}, "a((so)(so)(so)iiassusau)", "(empty)"},
  };
  // Error cases check the error's name. Others check the reply's signature and its first basic
  // value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.iface ? c.iface : "") + "." + c.member);
    DBusMessage* r = Ask(c.path, c.iface, c.member, c.args);
    ASSERT_NE(r, nullptr);
    if (!c.signature) {
      ASSERT_EQ(dbus_message_get_type(r), DBUS_MESSAGE_TYPE_ERROR);
      EXPECT_STREQ(dbus_message_get_error_name(r), c.first.c_str());
      continue;
    }
    ASSERT_EQ(dbus_message_get_type(r), DBUS_MESSAGE_TYPE_METHOD_RETURN) << dbus_message_get_error_name(r);
    EXPECT_STREQ(dbus_message_get_signature(r), c.signature);
    EXPECT_EQ(First(r), c.first);
  }
  // DoAction(1) on the button fails and the label's DoAction is refused, so neither reaches the
  // tree.
  EXPECT_TRUE(host_.tree.actions.empty()) << "no action was asked for";
}

TEST_F(RegisteredBridge, DoActionAndGrabFocusAreHandedToTheProgram) {
  auto zero = [](DBusMessageIter* it) { AppendInt(it, 0); };
  // Action 0 on the button is handed to the tree with its id and answered "b:1".
  EXPECT_EQ(First(Ask("/org/a11y/atspi/accessible/2", "org.a11y.atspi.Action", "DoAction", zero)), "b:1");
  EXPECT_EQ(host_.tree.actions, std::vector<AccessibleId>{2});
  EXPECT_EQ(First(Ask("/org/a11y/atspi/accessible/2", "org.a11y.atspi.Component", "GrabFocus")), "b:1");
  EXPECT_EQ(host_.tree.focus_requests, std::vector<AccessibleId>{2});
}

TEST_F(RegisteredBridge, TheRegistrysIdIsKept) {
  // The registry sets the application's Id as a variant int32 17, and a later Get is expected to
  // return it.
  Ask("/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Set", [](DBusMessageIter* it) {
    AppendString(it, "org.a11y.atspi.Application");
    AppendString(it, "Id");
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "i", &v);
    AppendInt(&v, 17);
    dbus_message_iter_close_container(it, &v);
  });
  EXPECT_EQ(First(Ask("/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get", [](DBusMessageIter* it) {
              AppendString(it, "org.a11y.atspi.Application");
              AppendString(it, "Id");
            })),
            "i:17");
}

// The signals the fake bus received from the index on: "path interface.member detail detail1".
std::vector<std::string> SignalsFrom(FakePeer& peer, size_t from) {
  // The peer keeps every signal from the connection's start, so from skips those already checked.
  // An empty detail shows as two spaces in a row.
  const auto messages = peer.SignalMessages();
  std::vector<std::string> got;
  for (size_t i = from; i < messages.size(); ++i) {
    DBusMessage* m = messages[i];
    // Every event signal is expected to carry this signature. Only the detail string and the first
    // int are compared.
    EXPECT_STREQ(dbus_message_get_signature(m), "siiva{sv}");
    const char* detail = "";
    int32_t d1 = 0;
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    dbus_message_iter_get_basic(&it, &detail);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &d1);
    got.push_back(std::string(dbus_message_get_path(m)) + " " + dbus_message_get_interface(m) + "." +
                  dbus_message_get_member(m) + " " + detail + " " + std::to_string(d1));
  }
  return got;
}

TEST_F(RegisteredBridge, OnceRegisteredItAnnouncesTheActiveWindowAndTheFocus) {
  // A round trip: everything sent at the registration is on the fake bus once it is back.
  Ask("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetRole");
  const std::string p = "/org/a11y/atspi/accessible/";
  EXPECT_EQ(SignalsFrom(peer_, 0),
            (std::vector<std::string>{p + "1 org.a11y.atspi.Event.Window.Activate  0",
                                      p + "1 org.a11y.atspi.Event.Object.StateChanged active 1",
                                      p + "2 org.a11y.atspi.Event.Object.StateChanged focused 1",
                                      p + "2 org.a11y.atspi.Event.Focus.Focus  0"}));
}

// Each event is sent and then followed by a round trip. Only the signals since the previous case
// are compared, in order.
TEST_F(RegisteredBridge, EventsGoOutAsScreenReadersReadThem) {
  struct Case {
    AccessibleId id;
    AccessibleEvent event;
    std::vector<std::string> signals;  // "path interface.member detail detail1"
  };
  const std::string p = "/org/a11y/atspi/accessible/";
  // Showing the label (3) is expected to add it to the frame at index 1. Hiding the frame (1), a
  // top level, is expected to remove it from the root with index -1 and then report it destroyed.
  const Case cases[] = {
      {2, AccessibleEvent::kFocusGained,
       {p + "2 org.a11y.atspi.Event.Object.StateChanged focused 1", p + "2 org.a11y.atspi.Event.Focus.Focus  0"}},
      {2, AccessibleEvent::kFocusLost, {p + "2 org.a11y.atspi.Event.Object.StateChanged focused 0"}},
      {1, AccessibleEvent::kActivated,
       {p + "1 org.a11y.atspi.Event.Window.Activate  0", p + "1 org.a11y.atspi.Event.Object.StateChanged active 1"}},
      {1, AccessibleEvent::kDeactivated,
       {p + "1 org.a11y.atspi.Event.Window.Deactivate  0", p + "1 org.a11y.atspi.Event.Object.StateChanged active 0"}},
      {3, AccessibleEvent::kShown,
       {p + "1 org.a11y.atspi.Event.Object.ChildrenChanged add 1", p + "3 org.a11y.atspi.Event.Object.StateChanged showing 1",
        p + "3 org.a11y.atspi.Event.Object.StateChanged visible 1"}},
      {1, AccessibleEvent::kHidden,
       {"/org/a11y/atspi/accessible/root org.a11y.atspi.Event.Object.ChildrenChanged remove -1",
        p + "1 org.a11y.atspi.Event.Object.StateChanged showing 0", p + "1 org.a11y.atspi.Event.Object.StateChanged visible 0",
        p + "1 org.a11y.atspi.Event.Window.Destroy  0"}},
      {2, AccessibleEvent::kNameChanged, {p + "2 org.a11y.atspi.Event.Object.PropertyChange accessible-name 0"}},
      {2, AccessibleEvent::kStatesChanged,
       {p + "2 org.a11y.atspi.Event.Object.StateChanged enabled 1", p + "2 org.a11y.atspi.Event.Object.StateChanged sensitive 1"}},
      {99, AccessibleEvent::kFocusGained, {}},  // gone: nothing to tell
  };
  // The registration's signals must all be in before they are counted, or they would show up in
  // the first case.
  Ask("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetRole");
  size_t seen = peer_.SignalMessages().size();  // after the registration's own
  for (const Case& c : cases) {
    bridge_->Notify(c.id, c.event);
    // A round trip after the events: they are on the fake bus once its answer is back.
    Ask("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetRole");
    EXPECT_EQ(SignalsFrom(peer_, seen), c.signals) << "event " << static_cast<int>(c.event) << " of " << c.id;
    // Moves past this case's signals so the next case sees only its own.
    seen = peer_.SignalMessages().size();
  }
}

TEST_F(RegisteredBridge, ABusThatGoesAwayEndsItQuietly) {
  // The peer stops serving and closes the connection, and the bridge is expected to notice and
  // turn off.
  peer_.Disconnect();
  EXPECT_TRUE(Pump(*bridge_, [&] { return bridge_->phase() == Phase::kOff; }));
  bridge_->Notify(2, AccessibleEvent::kFocusGained);  // nothing to send it on, and no harm
  std::vector<pollfd> fds;
  int timeout = -1;
  bridge_->AddPollFds(&fds, &timeout);
  // Once off, the bridge is expected to leave the program no descriptors to poll.
  EXPECT_TRUE(fds.empty());
}
