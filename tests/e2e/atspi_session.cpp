// A private D-Bus session with at-spi2-core: see atspi_session.h.
#include "atspi_session.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

AtSpiSession::AtSpiSession(const fs::path& dir, std::vector<std::string> env, A11y mode)
    : dir_(dir), env_(std::move(env)) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all);
  // The session bus: the usual session policy, but no service directory, so that no name is
  // ever activated on it.
  const fs::path socket = dir_ / "bus";
  {
    std::ofstream conf(dir_ / "session.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path="
         << socket.string()
         << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  xh::Process::Options o;
  o.argv = {"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "session.conf").string(), "--nofork", "--nopidfile"};
  o.env = env_;
  o.err = dir_ / "session-bus.log";
  bus_ = std::make_unique<xh::Process>(o);
  if (!xh::WaitFor([&] { return fs::exists(socket) || !bus_->Running(); }) || !bus_->Running())
    throw std::runtime_error("the session bus did not start (see " + o.err.string() + ")");
  session_address_ = "unix:path=" + socket.string();
  // The session's programs find their bus in the environment, their runtime folder here.
  std::erase_if(env_, [](const std::string& e) { return e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; });
  for (auto& e : env_)
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) e = "XDG_RUNTIME_DIR=" + dir_.string();
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_address_);

  // at-spi2-core 2.46: the bus launcher owns org.a11y.Bus on the session bus and says through
  // org.a11y.Status whether accessibility is on (--a11y); it launches the accessibility bus at
  // once (--launch-immediately) or on the first GetAddress, and when it has a display it
  // announces the bus on the root window. The registry is a client of that bus.
  o.argv = {"/usr/libexec/at-spi-bus-launcher", std::string("--a11y=") + (mode == A11y::kOff ? "0" : "1")};
  if (mode != A11y::kOff) o.argv.push_back("--launch-immediately");
  o.env = env_;
  if (mode == A11y::kAskOnly)
    std::erase_if(o.env, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
  o.err = dir_ / "bus-launcher.log";
  launcher_ = std::make_unique<xh::Process>(o);
  int code = 0;
  Run({"/usr/bin/gdbus", "wait", "--address", session_address_, "--timeout", "30", "org.a11y.Bus"}, &code);
  if (code != 0) throw std::runtime_error("at-spi-bus-launcher did not start (see " + o.err.string() + ")");
  if (mode != A11y::kOff) LaunchAccessibilityBus();
}

void AtSpiSession::LaunchAccessibilityBus() {
  if (registry_) return;
  int code = 0;
  const std::string reply = Run({"/usr/bin/gdbus", "call", "--address", session_address_, "--dest", "org.a11y.Bus",
                                 "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                                &code);
  const size_t q1 = reply.find('\''), q2 = reply.rfind('\'');
  if (code != 0 || q1 == std::string::npos || q2 <= q1)
    throw std::runtime_error("no accessibility bus address: " + reply);
  a11y_address_ = reply.substr(q1 + 1, q2 - q1 - 1);

  xh::Process::Options o;
  o.argv = {"/usr/libexec/at-spi2-registryd"};
  o.env = env_;
  o.err = dir_ / "registry.log";
  registry_ = std::make_unique<xh::Process>(o);
  Run({"/usr/bin/gdbus", "wait", "--address", a11y_address_, "--timeout", "30", "org.a11y.atspi.Registry"}, &code);
  if (code != 0) throw std::runtime_error("at-spi2-registryd did not start (see " + o.err.string() + ")");
}

AtSpiSession::~AtSpiSession() {
  // Each by its process id (the Process destructor): the registry, the launcher with the
  // accessibility bus it started, then the session bus.
  registry_.reset();
  launcher_.reset();
  bus_.reset();
}

std::vector<std::string> AtSpiSession::Environment() const { return env_; }

std::string AtSpiSession::Run(const std::vector<std::string>& argv, int* code) {
  xh::Process::Options o;
  o.argv = argv;
  o.env = env_;
  const int n = runs_++;
  o.out = dir_ / ("run" + std::to_string(n) + ".out");
  o.err = dir_ / ("run" + std::to_string(n) + ".err");
  xh::Process p(o);
  const auto st = p.Wait();
  if (code) *code = st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  return xh::ReadText(o.out);
}

std::vector<std::string> AtSpiSession::Client(const std::vector<std::string>& args, int* code) {
  std::vector<std::string> argv = {"/usr/bin/python3", ATSPI_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  return Lines(Run(argv, code));
}

std::unique_ptr<xh::Process> AtSpiSession::StartClient(const std::vector<std::string>& args, const fs::path& out) {
  xh::Process::Options o;
  o.argv = {"/usr/bin/python3", ATSPI_CLIENT};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env_;
  o.out = out;
  o.err = fs::path(out).replace_extension(".err");
  return std::make_unique<xh::Process>(o);
}

void AtSpiSession::EndAccessibilityBus() { launcher_.reset(); }

}  // namespace e2e
