// A desktop session of its own for the real xdg-open: private HOME and XDG folders (nothing of
// this machine's desktop leaks in) and a mimeapps.list that makes launch_probe the default
// handler for every type a medium's files can have. Each run of the probe writes a report.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// What one run of launch_probe saw (see tests/platform/launch_probe.cpp).
struct Report {
  std::vector<std::string> args;
  pid_t pid = -1, ppid = -1;
  std::string fds, stdin_is;
  std::string sigign;  // the ignored signals, a hexadecimal mask (bit n-1 for signal n)
  std::string startup_id;  // the DESKTOP_STARTUP_ID it inherited, "unset" when none
};
Report ParseReport(const std::filesystem::path& file);

// A product file with the first bytes of its kind (.exe, .msi, else PDF), so that the type the
// desktop finds for it is the type a real one has.
void WriteProductFile(const std::filesystem::path& p);

class OpenerSandbox {
 public:
  // Makes the session's folders under dir, which outlives the sandbox.
  explicit OpenerSandbox(const std::filesystem::path& dir);

  // The whole environment of a program started in this session (and so of the xdg-open it
  // starts): the display, the session's folders, the PATH given, and the probe's settings
  // (handler_sleep: seconds each handler sleeps after its report).
  std::vector<std::string> Environment(const std::string& display,
                                       const std::string& path = "/usr/local/bin:/usr/bin:/bin",
                                       int handler_sleep = 0) const;

  // Registers the probe as the default handler for the usual types of the medium's files and
  // for whatever xdg-mime finds for each file under medium (a GoogleTest failure when xdg-mime
  // does not answer).
  void RegisterHandlerFor(const std::filesystem::path& medium) const;

  // A folder whose xdg-open is the probe itself: on the front of a PATH it stands in for the
  // desktop's opener, one small process and one report per file opened.
  std::filesystem::path ProbeAsOpener() const;

  // The reports written so far, in no particular order.
  std::vector<Report> Reports() const;

  // Openers and handlers run in sessions of their own: ends the ones still running, by pid.
  void EndHandlers() const;

  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path dir_, home_, xdg_, reports_;
};

}  // namespace e2e
