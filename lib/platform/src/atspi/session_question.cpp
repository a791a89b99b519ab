// The session bus question without libdbus: see session_question.h.
#include "atspi/session_question.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "atspi/wire.h"

namespace plat::atspi {

namespace {

using Clock = std::chrono::steady_clock;

// Serials of the three calls this class sends; ReadMessages tells the answers apart by matching
// each reply's reply_serial against them.
enum : uint32_t { kHello = 1, kStatus = 2, kGetAddress = 3 };
// Read allows one message of at most wire::kMaxMessage plus this much in its input buffer, and
// ReadAuthentication fails once an unfinished handshake line grows past it.
constexpr size_t kMaxLine = 512;  // the handshake's answer is one short line

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A D-Bus address value: %XX stands for the byte XX.
std::optional<std::string> Unescape(std::string_view v) {
  // Each '%' must be followed by two hex digits; a '%' with fewer than two characters after it, or
  // a non-hex digit, makes the whole value invalid.
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    if (i + 2 >= v.size()) return std::nullopt;
    const int hi = HexValue(v[i + 1]), lo = HexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "%2c" gives hi 2 and lo 12, so 2 * 16 + 12 = 44, which is ','.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Tries the ';'-separated entries in order and returns the descriptor of the first that connects,
// or -1 when none does.
int Connect(const std::string& address) {
  size_t start = 0;
  while (start < address.size()) {
    const size_t end = std::min(address.find(';', start), address.size());
    std::string path;
    bool abstract = false;
    if (SocketAddressOf(std::string_view(address).substr(start, end - start), &path, &abstract)) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
      // A path socket needs room for its terminating NUL, and an abstract name needs room for its
      // leading NUL. Longer names are skipped.
      if (!path.empty() && path.size() + offset < sizeof a.sun_path) {
        std::memcpy(a.sun_path + offset, path.data(), path.size());
        // A path's length counts its trailing NUL, while an abstract name is matched by its exact
        // length, so the leading NUL is counted and nothing follows it.
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) return fd;
        if (fd >= 0) close(fd);
      }
    }
    // When no ';' is found, end is address.size(), so this moves start past the end and stops the
    // loop.
    start = end + 1;
  }
  return -1;
}

}  // namespace

bool SocketAddressOf(std::string_view entry, std::string* path, bool* abstract) {
  // Only the unix transport is accepted; any other prefix yields false.
  if (entry.rfind("unix:", 0) != 0) return false;
  entry.remove_prefix(5);
  bool found = false;
  while (!entry.empty()) {
    const size_t comma = std::min(entry.find(','), entry.size());
    const std::string_view pair = entry.substr(0, comma);
    // Drops the pair and its comma; at the last pair this empties entry, which ends the loop.
    entry.remove_prefix(std::min(comma + 1, entry.size()));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = pair.substr(0, eq);
    // For example "unix:path=/tmp/b%2cx,guid=0" yields path "/tmp/b,x" with abstract false; the
    // guid pair is read and ignored.
    if (key != "path" && key != "abstract") continue;  // guid and the like
    if (found) return false;                            // one socket per entry
    const std::optional<std::string> value = Unescape(pair.substr(eq + 1));
    if (!value || value->empty() || value->find('\0') != std::string::npos) return false;
    *path = *value;
    *abstract = key == "abstract";
    found = true;
  }
  return found;
}

SessionQuestion::SessionQuestion(const std::string& address) {
  fd_ = Connect(address);
  if (fd_ < 0) {
    outcome_ = Outcome::kOff;
    return;
  }
  // The deadline covers the whole exchange, from the handshake to the last answer.
  deadline_ = Clock::now() + kDeadline;
  // The handshake: the peer's credentials say who we are (EXTERNAL, our uid in hex digits).
  std::string auth("\0AUTH EXTERNAL ", 15);
  // The uid is sent as the hex of its decimal digits; for example uid 1000 is "1000", which
  // becomes "31303030".
  for (char c : std::to_string(geteuid())) {
    static const char kHex[] = "0123456789abcdef";
    auth.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    auth.push_back(kHex[c & 0xF]);
  }
  Send(auth + "\r\n");
  // A send that would block leaves the rest in out_, and AddPollFd then asks for POLLOUT. Only a
  // real failure ends the exchange here.
  if (!Flush()) Finish(Outcome::kOff);
}

SessionQuestion::~SessionQuestion() {
  if (fd_ >= 0) close(fd_);
}

// Resetting fd_ keeps the destructor from closing the descriptor a second time. Because the
// outcome is no longer kPending, later AddPollFd and Handle calls do nothing.
void SessionQuestion::Finish(Outcome outcome) {
  outcome_ = outcome;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SessionQuestion::AddPollFd(std::vector<pollfd>* fds, int* timeout_ms) const {
  if (outcome_ != Outcome::kPending) return;
  fds->push_back(pollfd{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
  // duration_cast truncates, so the added millisecond makes poll wake at or after the deadline
  // rather than just before it.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count() + 1;
  const int wait = static_cast<int>(std::max<long long>(0, left));
  // A negative timeout means poll waits forever, so any finite wait replaces it.
  if (*timeout_ms < 0 || wait < *timeout_ms) *timeout_ms = wait;
}

void SessionQuestion::Handle(short revents) {
  if (outcome_ != Outcome::kPending) return;
  // Pending output is written before reading, because ReadMessages can queue a further call and
  // flush it itself.
  if ((revents & POLLOUT) && !Flush()) return Finish(Outcome::kOff);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) && !Read()) return Finish(Outcome::kOff);
  // Runs even when revents is 0, so a call made only on timeout can still end the exchange.
  if (outcome_ == Outcome::kPending && Clock::now() >= deadline_) Finish(Outcome::kOff);
}

void SessionQuestion::Send(std::string bytes) { out_ += bytes; }

bool SessionQuestion::Flush() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full; what is left stays in out_ until poll reports POLLOUT.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    out_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// False when the peer failed, said something that ends the question, or closed before the
// answers (what it said before closing counts).
bool SessionQuestion::Read() {
  bool closed = false;
  for (;;) {
    char buf[4096];
    // The socket is non-blocking, so this loop drains everything that has arrived until recv
    // reports EAGAIN or the peer closes.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      closed = true;
      break;
    }
    in_.append(buf, static_cast<size_t>(n));
    // A peer that sends more than one message can hold ends the exchange instead of growing the
    // buffer.
    if (in_.size() > wire::kMaxMessage + kMaxLine) return false;
  }
  // Authentication can switch step_ and leave bytes behind, so the next line parses any messages
  // that arrived in the same read.
  if (step_ == Step::kAuthenticating && !ReadAuthentication()) return false;
  if (step_ != Step::kAuthenticating && !ReadMessages()) return false;
  // If the peer closed while the outcome is still pending, this returns false and Handle records
  // kOff. An outcome settled by the final bytes stands.
  return !closed || outcome_ != Outcome::kPending;
}

bool SessionQuestion::ReadAuthentication() {
  const size_t eol = in_.find("\r\n");
  // Without a full line, keep waiting unless the line is already too long to be an answer.
  if (eol == std::string::npos) return in_.size() <= kMaxLine;
  // Only "OK <guid>" accepts the handshake; any other reply, such as a rejection, ends the
  // exchange.
  const bool ok = in_.rfind("OK ", 0) == 0;
  in_.erase(0, eol + 2);
  if (!ok) return false;
  step_ = Step::kAskingStatus;
  // The bus wants Hello first; its answer is not needed. Never started for the answers:
  // without a launcher of the accessibility bus running, nobody listens.
  Send("BEGIN\r\n");
  Send(wire::MethodCall(kHello, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}, false));
  Send(wire::MethodCall(kStatus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll",
                        {"org.a11y.Status"}, true));
  // Hello and GetAll go out right behind BEGIN without waiting for a reply, which the bus allows
  // after BEGIN.
  return Flush();
}

bool SessionQuestion::ReadMessages() {
  for (;;) {
    const std::optional<size_t> length = wire::MessageLength(in_);
    if (!length) return false;
    // Zero means the next message is not complete yet; what has arrived stays in in_ for the next
    // read.
    if (*length == 0) return true;
    const std::optional<wire::Message> m = wire::ParseMessage(std::string_view(in_).substr(0, *length));
    // The bytes are consumed before the parse result is checked, so a failure returns false
    // without leaving in_ half-read.
    in_.erase(0, *length);
    if (!m) return false;
    const bool answer = m->type == wire::kMethodReturn || m->type == wire::kError;
    if (!answer) continue;  // NameAcquired and the like
    const bool returned = m->type == wire::kMethodReturn;
    // Hello's reply has reply_serial 1, so it matches neither branch and is skipped. Replies that
    // arrive at the wrong step are skipped as well.
    if (step_ == Step::kAskingStatus && m->reply_serial == kStatus) {
      // An error, or an answer of another type, is as good as off.
      if (!returned || !wire::StatusEnabled(*m).value_or(false)) {
        Finish(Outcome::kOff);
        return true;
      }
      step_ = Step::kAskingAddress;
      Send(wire::MethodCall(kGetAddress, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", {}, false));
      if (!Flush()) return false;
    } else if (step_ == Step::kAskingAddress && m->reply_serial == kGetAddress) {
      // An error reply, or a body that is not a single string, fails the exchange, and Handle then
      // records kOff.
      const std::optional<std::string> address = returned ? wire::SingleString(*m) : std::nullopt;
      if (!address || address->empty()) return false;
      a11y_address_ = *address;
      Finish(Outcome::kAddress);
      return true;
    }
  }
}

}  // namespace plat::atspi
