// A stand-in for a program that opens files: it writes what it was started with to a report and
// ends (or sleeps first). The shell tests put it on PATH as xdg-open; the end-to-end tests make
// it the desktop's handler for the medium's file types.
//
//   PROBE_DIR    folder for the reports, one file per run, named <pid>.report (written whole,
//                then renamed, so a reader never sees half a report)
//   PROBE_SLEEP  seconds to sleep after writing the report
//
// Report lines: arg=<each argument>, pid, ppid, sid, pgid, fds (open descriptors, comma
// separated), stdin (what descriptor 0 is), sigblk and sigign (from /proc/self/status), startup
// (the DESKTOP_STARTUP_ID it inherited, or unset).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string OpenDescriptors() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return "?";
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == own) continue;
    if (!out.empty()) out += ',';
    out += e->d_name;
  }
  closedir(d);
  return out;
}

std::string StatusLine(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      const size_t v = line.find_first_not_of(" \t", prefix.size());
      return v == std::string::npos ? "" : line.substr(v);
    }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  // Read everything before opening anything of our own.
  const std::string fds = OpenDescriptors();
  char in[256] = {};
  const ssize_t n = readlink("/proc/self/fd/0", in, sizeof in - 1);
  std::ostringstream r;
  for (int i = 1; i < argc; ++i) r << "arg=" << argv[i] << "\n";
  r << "pid=" << getpid() << "\nppid=" << getppid() << "\nsid=" << getsid(0) << "\npgid=" << getpgid(0)
    << "\nfds=" << fds << "\nstdin=" << (n > 0 ? std::string(in, static_cast<size_t>(n)) : "closed")
    << "\nsigblk=" << StatusLine("SigBlk") << "\nsigign=" << StatusLine("SigIgn") << "\nstartup="
    << (getenv("DESKTOP_STARTUP_ID") ? getenv("DESKTOP_STARTUP_ID") : "unset") << "\n";
  const char* dir = std::getenv("PROBE_DIR");
  if (!dir) return 2;
  const std::string base = std::string(dir) + "/" + std::to_string(getpid());
  {
    std::ofstream out(base + ".tmp");
    out << r.str();
    if (!out) return 3;
  }
  if (std::rename((base + ".tmp").c_str(), (base + ".report").c_str()) != 0) return 4;
  if (const char* s = std::getenv("PROBE_SLEEP")) sleep(static_cast<unsigned>(std::atoi(s)));
  return 0;
}
