// The one question to the session bus, asked without libdbus: whether accessibility is on
// (org.a11y.Status's IsEnabled or ScreenReaderEnabled, through GetAll) and, only if it is, the accessibility
// bus's address (org.a11y.Bus.GetAddress). Nothing is started for the answer. Non-blocking:
// its descriptor joins the program's poll().
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::atspi {

class SessionQuestion {
 public:
  enum class Outcome {
    kPending,  // waiting for the bus
    kOff,      // accessibility is off, or the bus failed, said garbage or took too long
    kAddress,  // on: address() is where the accessibility bus is
  };
  // libdbus's own limit for a call's answer.
  static constexpr std::chrono::milliseconds kDeadline{25000};

  // Connects to the first local socket of `address` (UsableAddress's form) that takes the
  // connection; the outcome is kOff at once when none does.
  explicit SessionQuestion(const std::string& address);
  ~SessionQuestion();
  SessionQuestion(const SessionQuestion&) = delete;
  SessionQuestion& operator=(const SessionQuestion&) = delete;

  Outcome outcome() const { return outcome_; }
  const std::string& address() const { return a11y_address_; }
  // While pending: the descriptor to wait on, and the wait lowered to the deadline.
  void AddPollFd(std::vector<pollfd>* fds, int* timeout_ms) const;
  // After the wait, with what poll() said of that descriptor (0: only the deadline counts).
  void Handle(short revents);

 private:
  enum class Step { kAuthenticating, kAskingStatus, kAskingAddress };
  void Finish(Outcome outcome);
  void Send(std::string bytes);
  bool Flush();
  bool Read();
  bool ReadAuthentication();
  bool ReadMessages();

  int fd_ = -1;
  Outcome outcome_ = Outcome::kPending;
  Step step_ = Step::kAuthenticating;
  std::chrono::steady_clock::time_point deadline_;
  std::string out_, in_;
  std::string a11y_address_;
};

// The local socket of one address entry ("unix:path=..." or "unix:abstract=...", values
// %-escaped as D-Bus addresses are); false for anything else.
bool SocketAddressOf(std::string_view entry, std::string* path, bool* abstract);

}  // namespace plat::atspi
