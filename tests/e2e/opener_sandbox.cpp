// The private desktop session in which xdg-open sends every file to launch_probe.
#include "opener_sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "x_harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {

namespace {

// kill with signal 0 sends nothing and succeeds only when the process exists and may be signalled;
// a pid of 0 or below is refused first, because kill would then address a process group or every
// process.
bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

}  // namespace

// Each line is split at its first '=', so a value may itself hold '='. Lines without '=' and
// unknown keys are skipped. Repeated "arg" lines append in file order, while for the other keys
// the last line wins. An empty text leaves the defaults, pid and ppid -1, and std::stoi throws on
// a pid that is no number.
Report ParseReport(const fs::path& file) {
  Report r;
  std::istringstream in(xh::ReadText(file));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "arg") r.args.push_back(v);
    if (k == "pid") r.pid = std::stoi(v);
    if (k == "ppid") r.ppid = std::stoi(v);
    if (k == "fds") r.fds = v;
    if (k == "stdin") r.stdin_is = v;
    if (k == "sigign") r.sigign = v;
    if (k == "startup") r.startup_id = v;
  }
  return r;
}

void WriteProductFile(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  const std::string ext = p.extension().string();
  std::string head;
  // The first header holds NUL bytes, so the next line builds it with an explicit length of 16; a
  // plain literal would stop at the first NUL. Only the two spellings shown match, so ".Exe" falls
  // to the last case.
  if (ext == ".exe" || ext == ".EXE")
    head = std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16);
  else if (ext == ".msi" || ext == ".MSI")
    head = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  else
    head = "%PDF-1.4\n%%EOF\n";
  // The header is followed by 512 zero bytes.
  out << head << std::string(512, '\0');
}

OpenerSandbox::OpenerSandbox(const fs::path& dir)
    : dir_(dir), home_(dir / "home"), xdg_(dir / "xdg"), reports_(dir / "reports") {
  // create_directories does nothing for a folder that already exists, so a second sandbox on the
  // same dir reuses it.
  for (const fs::path& d : {home_, home_ / "run", reports_, xdg_ / "config", xdg_ / "etc", xdg_ / "data/applications",
                            xdg_ / "sysdata", xdg_ / "cache"})
    fs::create_directories(d);
  // XDG_RUNTIME_DIR is expected to be owned by the user with mode 0700; owner_all sets exactly
  // that.
  fs::permissions(home_ / "run", fs::perms::owner_all);
}

// Every variable is given outright, with nothing taken from the test's own environment.
// RegisterHandlerFor passes an empty display, which gives "DISPLAY=".
std::vector<std::string> OpenerSandbox::Environment(const std::string& display, const std::string& path,
                                                    int handler_sleep) const {
  return {"HOME=" + home_.string(),
          "PATH=" + path,
          "LANG=C.UTF-8",
          "DISPLAY=" + display,
          "XDG_CONFIG_HOME=" + (xdg_ / "config").string(),
          "XDG_CONFIG_DIRS=" + (xdg_ / "etc").string(),
          "XDG_DATA_HOME=" + (xdg_ / "data").string(),
          "XDG_DATA_DIRS=" + (xdg_ / "sysdata").string(),
          "XDG_CACHE_HOME=" + (xdg_ / "cache").string(),
          "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
          "DBUS_SESSION_BUS_ADDRESS=disabled:",
          "PROBE_DIR=" + reports_.string(),
          "PROBE_SLEEP=" + std::to_string(handler_sleep)};
}

// Types gathered in a std::set are kept once each and sorted, so the MimeType line and
// mimeapps.list list each type a single time.
void OpenerSandbox::RegisterHandlerFor(const fs::path& medium) const {
  std::set<std::string> types = {"application/x-msi", "application/x-ole-storage", "application/vnd.ms-office",
                                 "application/x-ms-dos-executable", "application/x-msdownload",
                                 "application/x-dosexec", "application/vnd.microsoft.portable-executable",
                                 "application/pdf", "application/octet-stream", "text/plain", "inode/x-empty"};
  for (auto it = fs::recursive_directory_iterator(medium); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    // The same output file serves every query; Process opens it with O_TRUNC, so each read sees
    // only the last answer.
    const fs::path out = dir_ / "filetype.out";
    xh::Process::Options o;
    o.argv = {"/usr/bin/xdg-mime", "query", "filetype", it->path().string()};
    o.env = Environment("");
    o.out = out;
    xh::Process p(o);
    // ASSERT_TRUE returns from this function on failure, so no desktop file or mimeapps.list is
    // written then.
    ASSERT_TRUE(p.Wait(20000ms).has_value()) << "xdg-mime did not answer";
    std::string type = xh::ReadText(out);
    // The type is cut at the first ';' or newline, e.g. "text/plain; charset=x\n" gives
    // "text/plain". An empty answer adds nothing.
    type = type.substr(0, type.find_first_of(";\n"));
    if (!type.empty()) types.insert(type);
  }
  std::ofstream desktop(xdg_ / "data/applications/launch-probe.desktop");
  // The probe gets the file's path through %f, and each MimeType entry ends with ';'.
  desktop << "[Desktop Entry]\nType=Application\nName=Launch probe\nNoDisplay=true\nExec=" << LAUNCH_PROBE
          << " %f\nMimeType=";
  std::ofstream list(xdg_ / "config/mimeapps.list");
  list << "[Default Applications]\n";
  for (const std::string& t : types) {
    desktop << t << ";";
    list << t << "=launch-probe.desktop\n";
  }
  desktop << "\n";
}

// The error code swallows the failure when the link already exists, so a second call returns the
// same folder instead of throwing.
fs::path OpenerSandbox::ProbeAsOpener() const {
  const fs::path bin = dir_ / "probe-bin";
  fs::create_directories(bin);
  std::error_code ec;
  fs::create_symlink(LAUNCH_PROBE, bin / "xdg-open", ec);
  return bin;
}

// A folder that cannot be opened, or an error part-way through, ends the loop quietly with the
// reports read so far. Only files ending in ".report" count.
std::vector<Report> OpenerSandbox::Reports() const {
  std::vector<Report> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(reports_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".report") out.push_back(ParseReport(it->path()));
  return out;
}

// Both the handler and its parent are killed when still alive, except this test process itself.
void OpenerSandbox::EndHandlers() const {
  for (const Report& r : Reports())
    for (pid_t p : {r.pid, r.ppid})
      if (Alive(p) && p != getpid()) kill(p, SIGKILL);
}

}  // namespace e2e
