// A desktop session's D-Bus with at-spi2-core in it, made and ended by a test: a private session
// bus (with no service to activate, so nothing starts behind the test's back), at-spi-bus-launcher
// on it with accessibility on or off, the accessibility bus it launches and the registry on that
// bus, each stopped by its process id. The screen reader's side is tests/e2e/atspi_client.py
// (pyatspi), run on the same session.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "x_harness.h"

namespace e2e {

// How the session's accessibility is set.
enum class A11y {
  kOff,        // org.a11y.Status says off; no accessibility bus until someone asks for its address
  kAnnounced,  // on, and the accessibility bus announced on the X root window (AT_SPI_BUS)
  kAskOnly,    // on, with nothing on the root: programs learn it from org.a11y.Status alone
};

class AtSpiSession {
 public:
  // env: the session's environment (HOME, DISPLAY, XDG folders); dir: a folder for its sockets
  // and logs. Throws with the reason when a part does not start.
  AtSpiSession(const std::filesystem::path& dir, std::vector<std::string> env, A11y mode);
  ~AtSpiSession();

  const std::string& address() const { return session_address_; }
  const std::string& a11y_address() const { return a11y_address_; }
  // The environment with the session bus's address.
  std::vector<std::string> Environment() const;

  // Runs atspi_client.py with the arguments and waits for it; its output's lines (stdout), and
  // its exit code in *code.
  std::vector<std::string> Client(const std::vector<std::string>& args, int* code = nullptr);
  // Starts it without waiting; its stdout goes to out.
  std::unique_ptr<xh::Process> StartClient(const std::vector<std::string>& args, const std::filesystem::path& out);

  // Has the bus launcher launch the accessibility bus (with kOff, only now), and starts the
  // registry on it.
  void LaunchAccessibilityBus();
  // Ends the bus launcher, and with it the accessibility bus: the bus going away under the
  // programs on it.
  void EndAccessibilityBus();

  // Runs a D-Bus tool (gdbus, dbus-send, dbus-monitor...) to its end; its stdout, and its exit
  // code in *code.
  std::string Run(const std::vector<std::string>& argv, int* code = nullptr);

 private:
  std::filesystem::path dir_;
  std::vector<std::string> env_;
  std::string session_address_, a11y_address_;
  std::unique_ptr<xh::Process> bus_, launcher_, registry_;
  int runs_ = 0;
};

// Splits a line at tabs.
std::vector<std::string> Fields(const std::string& line);

}  // namespace e2e
