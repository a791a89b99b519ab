// The installation medium as a user meets it: the images made by scripts/make-medium.sh,
// mounted read-only by tests/medium/run.sh, the launcher started from the mount point in its own
// Xvfb, and the files it opens handed by the real xdg-open to launch_probe.
//
// run.sh passes the mount points: MEDIUM_MOUNT (Joliet and Rock Ridge), MEDIUM_PLAIN_MOUNT (bare
// ISO 9660), the images themselves, MEDIUM_IMAGE and MEDIUM_PLAIN_IMAGE, and MEDIUM_FOLDER, the
// folder they were made from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "launcher_fixture.h"
#include "opener_sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool X86_64() {
  utsname u{};
  uname(&u);
  return std::string(u.machine) == "x86_64";
}

// The two images: their mount points, and how their names look from Linux.
struct Image {
  const char* name;
  const char* mount_variable;
  bool rock_ridge;  // exact names and run bits; without it, lower case names and no run bits
};
void PrintTo(const Image& image, std::ostream* os) { *os << image.name; }
constexpr Image kJoliet{"joliet_rockridge", "MEDIUM_MOUNT", true};
constexpr Image kPlain{"plain_iso9660", "MEDIUM_PLAIN_MOUNT", false};

// A path as the image shows it. Bare ISO 9660 names hold only letters, digits and underscores
// (besides the dot before the extension), which Linux shows in lower case.
std::string OnImage(const Image& image, const std::string& path) {
  if (image.rock_ridge) return path;
  std::string out = Lower(path);
  for (char& c : out)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/') c = '_';
  return out;
}

// Every file and folder below root, by relative path: 'd' for folders, else the file's mode bits
// for its owner's run bit ('x' or '-').
std::map<std::string, char> Tree(const fs::path& root) {
  std::map<std::string, char> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory())
      out[rel] = 'd';
    else
      out[rel] = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none ? 'x' : '-';
  }
  return out;
}


// The facts of a Windows program that AutoPlay relies on, read from its PE headers and its
// resource directory. error is set when the file is not a well-formed PE.
struct PeFacts {
  std::string error;
  uint16_t machine = 0, magic = 0, subsystem = 0;
  std::vector<std::string> icon_groups;  // RT_GROUP_ICON entries in resource order: names, or #id
};

PeFacts ReadPe(const std::string& f) {
  PeFacts out;
  auto fail = [&](const char* why) {
    out.error = why;
    return out;
  };
  auto u16 = [&](size_t at) -> std::optional<uint16_t> {
    if (at + 2 > f.size()) return std::nullopt;
    uint16_t v;
    std::memcpy(&v, f.data() + at, 2);
    return v;
  };
  auto u32 = [&](size_t at) -> std::optional<uint32_t> {
    if (at + 4 > f.size()) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  if (f.substr(0, 2) != "MZ" || !u32(0x3C)) return fail("no MZ header");
  const size_t pe = *u32(0x3C);
  if (pe + 4 > f.size() || f.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return fail("no PE signature");
  const size_t opt = pe + 24;
  const auto sections = u16(pe + 6), opt_size = u16(pe + 20);
  if (!sections || !opt_size || !u16(opt) || !u16(opt + 68)) return fail("truncated headers");
  out.machine = *u16(pe + 4);
  out.magic = *u16(opt);
  out.subsystem = *u16(opt + 68);
  // The resource directory (data directory 2; they start at 96 in PE32, 112 in PE32+).
  const size_t dirs = opt + (out.magic == 0x20B ? 112 : 96);
  const auto res_rva = u32(dirs + 2 * 8);
  if (!res_rva || *res_rva == 0) return out;
  std::optional<size_t> res;
  for (size_t i = 0; i < *sections; ++i) {
    const size_t sh = opt + *opt_size + 40 * i;
    const auto va = u32(sh + 12), raw_size = u32(sh + 16), raw = u32(sh + 20);
    if (!va || !raw_size || !raw) return fail("truncated section table");
    if (*res_rva >= *va && *res_rva < *va + *raw_size) res = *raw + (*res_rva - *va);
  }
  if (!res) return fail("resource directory outside every section");
  // Entries of a resource directory: (name or id, offset of the next level).
  auto entries = [&](size_t dir) {
    std::vector<std::pair<uint32_t, uint32_t>> e;
    const auto named = u16(dir + 12), ids = u16(dir + 14);
    if (!named || !ids) return e;
    for (size_t i = 0; i < size_t(*named) + *ids; ++i) {
      const auto name = u32(dir + 16 + 8 * i), next = u32(dir + 20 + 8 * i);
      if (!name || !next) break;
      e.emplace_back(*name, *next);
    }
    return e;
  };
  for (const auto& [type, next] : entries(*res)) {
    if (type != 14 || !(next & 0x80000000u)) continue;  // RT_GROUP_ICON, a directory
    for (const auto& [name, unused] : entries(*res + (next & 0x7FFFFFFFu))) {
      if (!(name & 0x80000000u)) {
        out.icon_groups.push_back("#" + std::to_string(name));
        continue;
      }
      const size_t at = *res + (name & 0x7FFFFFFFu);
      const auto len = u16(at);
      std::string text;
      for (size_t i = 0; len && i < *len; ++i) {
        const auto c = u16(at + 2 + 2 * i);
        if (!c) break;
        text += *c < 0x80 ? static_cast<char>(*c) : '?';
      }
      out.icon_groups.push_back(text);
    }
  }
  return out;
}

// The names Windows reads from an image: its Joliet tree (the supplementary volume descriptor
// with a UCS-2 escape sequence), by relative path, 'd' for folders and 'f' for files. Empty with
// joliet false when the image has none; error set when the image is malformed.
struct JolietTree {
  bool joliet = false;
  std::string error;
  std::map<std::string, char> tree;
};

JolietTree ReadJoliet(const fs::path& iso) {
  JolietTree out;
  std::ifstream in(iso, std::ios::binary);
  auto read = [&](uint64_t offset, size_t n) {
    std::string b(n, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(b.data(), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
  };
  auto le32 = [](const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  constexpr uint64_t kSector = 2048;
  std::string root;
  for (uint64_t sector = 16; sector < 64; ++sector) {
    const std::string vd = read(sector * kSector, kSector);
    if (vd.size() < kSector || vd.compare(1, 5, "CD001") != 0) {
      out.error = "no volume descriptor at sector " + std::to_string(sector);
      return out;
    }
    if (uint8_t(vd[0]) == 255) break;
    if (uint8_t(vd[0]) == 2 && vd[88] == '%' && vd[89] == '/' && (vd[90] == '@' || vd[90] == 'C' || vd[90] == 'E')) {
      root = vd.substr(156, 34);
      break;
    }
  }
  if (root.empty()) return out;
  out.joliet = true;
  std::function<void(uint32_t, uint32_t, const std::string&, int)> walk = [&](uint32_t lba, uint32_t size,
                                                                                 const std::string& prefix, int depth) {
    if (depth > 8 || size > (1u << 24)) {
      out.error = "a directory too deep or too large under " + prefix;
      return;
    }
    const std::string dir = read(uint64_t(lba) * kSector, size);
    for (size_t at = 0; at < dir.size();) {
      const size_t len = uint8_t(dir[at]);
      if (len == 0) {  // records do not cross sectors: the rest of this one is padding
        at = (at / kSector + 1) * kSector;
        continue;
      }
      if (at + len > dir.size() || len < 34 || 33 + size_t(uint8_t(dir[at + 32])) > len) {
        out.error = "a malformed directory record under " + prefix;
        return;
      }
      const std::string rec = dir.substr(at, len);
      at += len;
      const size_t name_len = uint8_t(rec[32]);
      if (name_len == 1 && (rec[33] == 0 || rec[33] == 1)) continue;  // the folder itself, its parent
      std::string name;
      for (size_t i = 0; i + 1 < name_len; i += 2) {
        const unsigned c = unsigned(uint8_t(rec[33 + i])) << 8 | uint8_t(rec[34 + i]);
        name += c < 0x80 ? static_cast<char>(c) : '?';
      }
      const bool is_dir = rec[25] & 2;
      if (!is_dir && name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      out.tree[path] = is_dir ? 'd' : 'f';
      if (is_dir) walk(le32(rec, 2), le32(rec, 10), path, depth + 1);
    }
  };
  walk(le32(root, 2), le32(root, 10), "", 0);
  return out;
}
}  // namespace

class MediumE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Env("MEDIUM_FOLDER");
    if (folder_.empty() || Env("MEDIUM_MOUNT").empty())
      GTEST_SKIP() << "no mounted medium: tests/medium/run.sh makes the images, mounts them and runs these tests";
    tmp_ = std::make_unique<xh::TempDir>();
    opener_ = std::make_unique<e2e::OpenerSandbox>(tmp_->path());
  }

  void TearDown() override {
    launchers_.clear();
    if (opener_) opener_->EndHandlers();
  }

  fs::path Mount(const Image& image) {
    const std::string m = Env(image.mount_variable);
    EXPECT_FALSE(m.empty()) << image.mount_variable << " is not set";
    return m;
  }

  void StartDesktop() {
    server_ = std::make_unique<xh::XServer>(1920, 1080, tmp_->path() / "xvfb.log");
    x_ = std::make_unique<xh::XConn>(server_->display());
    x_->SetRootColour(e2e::kRootColour);
  }

  std::vector<std::string> Environment() const { return opener_->Environment(server_ ? server_->display() : ""); }

  // Starts argv in cwd with the session's environment; output goes to run<N>.out/.err.
  xh::Process& Start(std::vector<std::string> argv, const fs::path& cwd, std::vector<std::string> env = {}) {
    xh::Process::Options o;
    o.argv = std::move(argv);
    o.env = env.empty() ? Environment() : std::move(env);
    o.cwd = cwd;
    const std::string n = std::to_string(launchers_.size());
    o.out = tmp_->path() / ("run" + n + ".out");
    o.err = tmp_->path() / ("run" + n + ".err");
    launchers_.push_back(std::make_unique<xh::Process>(o));
    return *launchers_.back();
  }
  std::string Err(size_t i = 0) const { return e2e::ReadText(tmp_->path() / ("run" + std::to_string(i) + ".err")); }

  // The launcher as a user starts it from the medium's top folder: the program itself where the
  // medium keeps run bits, else through the dynamic loader (which autorun.sh does too).
  std::vector<std::string> LauncherCommand(const Image& image) const {
    if (image.rock_ridge) return {"./Project1"};
    return {"/lib64/ld-linux-x86-64.so.2", "./project1"};
  }

  // The main window, mapped and painted; its top left corner goes to origin_.
  Window WaitMain() {
    Window found = None;
    x_->WaitUntil([&] {
      for (Window w : x_->FindByClass("TForm1"))
        if (x_->Viewable(w)) found = w;
      return found != None;
    });
    if (found == None) return None;
    origin_ = x_->RootPosition(found).value_or(std::make_pair(0, 0));
    x_->WaitUntil([&] {
      return x_->Grab(origin_.first + 10, origin_.second + 10, 1, 1) != std::vector<uint32_t>{e2e::kRootColour};
    });
    return found;
  }

  void PressDriverButton() {
    const e2e::Rect& b = e2e::kUsbButton;
    x_->MoveTo(origin_.first + b.x + b.w / 2, origin_.second + b.y + b.h / 2);
    x_->Button(1, true);
    x_->Button(1, false);
  }

  // The one file the launcher had opened once the handler reported, checked to be the medium's.
  void ExpectOpened(const Image& image, const std::string& product, const std::string& stderr_text) {
    ASSERT_TRUE(xh::WaitFor([&] { return !opener_->Reports().empty(); })) << "nothing was opened; stderr: " << stderr_text;
    const auto reports = opener_->Reports();
    ASSERT_EQ(reports.size(), 1u);
    const fs::path expected = Mount(image) / OnImage(image, product);
    ASSERT_EQ(reports[0].args, std::vector<std::string>{expected.string()});
    // The file the handler was given is the image's own, the same bytes as the folder's.
    EXPECT_EQ(Bytes(expected), Bytes(folder_ / product));
  }

  void CloseAndExpectExit(xh::Process& p, Window main) {
    x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
    const auto st = p.Wait(xh::kDeadline);
    ASSERT_TRUE(st.has_value()) << "the launcher did not close";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << xh::DescribeStatus(*st);
  }

  fs::path folder_;
  std::unique_ptr<xh::TempDir> tmp_;
  std::unique_ptr<e2e::OpenerSandbox> opener_;
  std::unique_ptr<xh::XServer> server_;
  std::unique_ptr<xh::XConn> x_;
  std::vector<std::unique_ptr<xh::Process>> launchers_;
  std::pair<int, int> origin_{0, 0};
};

// ---------------------------------------------------------------------------------------------

// The image holds the folder it was made from: every name (in bare ISO 9660 form without Rock
// Ridge: "applications/kvt3086_power_analyzer.msi"), every byte, and with Rock Ridge every run
// bit (the launcher's and autorun.sh's, and none elsewhere).
class ImageContents : public MediumE2E, public ::testing::WithParamInterface<Image> {};

TEST_P(ImageContents, HoldTheFolderItWasMadeFrom) {
  const Image& image = GetParam();
  const fs::path mount = Mount(image);
  // Without Rock Ridge the image has no modes: the driver that mounts it picks them (fuseiso
  // none runnable, the kernel's iso9660 all), so only names and kinds are compared.
  auto kinds = [&](std::map<std::string, char> tree) {
    if (!image.rock_ridge)
      for (auto& [path, kind] : tree) kind = kind == 'd' ? 'd' : 'f';
    return tree;
  };
  std::map<std::string, char> expected;
  for (const auto& [path, kind] : Tree(folder_)) expected[OnImage(image, path)] = kind;
  EXPECT_EQ(kinds(Tree(mount)), kinds(expected));
  for (const auto& [path, kind] : Tree(folder_))
    if (kind != 'd') {
      EXPECT_EQ(Bytes(mount / OnImage(image, path)), Bytes(folder_ / path)) << path << " differs on the image";
    }
  if (image.rock_ridge) {
    EXPECT_EQ(Tree(mount).at("Project1"), 'x');
    EXPECT_EQ(Tree(mount).at("autorun.sh"), 'x');
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageContents, ::testing::Values(kJoliet, kPlain),
                         [](const auto& p) { return std::string(p.param.name); });

// Windows reads the Joliet names: the image has them, every name of the folder in its own case
// ("Drivers/Velor_amd64.exe", "Applications/KVT3086 Power Analyzer.msi"); the bare ISO 9660
// image has none.
TEST_P(ImageContents, GiveWindowsTheFoldersNamesThroughJolietOrNone) {
  const Image& image = GetParam();
  const fs::path iso = Env(image.rock_ridge ? "MEDIUM_IMAGE" : "MEDIUM_PLAIN_IMAGE");
  ASSERT_TRUE(fs::is_regular_file(iso)) << "no image at '" << iso.string() << "'";
  const JolietTree joliet = ReadJoliet(iso);
  ASSERT_EQ(joliet.error, "");
  ASSERT_EQ(joliet.joliet, image.rock_ridge);
  std::map<std::string, char> expected;
  if (image.rock_ridge)
    for (const auto& [path, kind] : Tree(folder_)) expected[path] = kind == 'd' ? 'd' : 'f';
  EXPECT_EQ(joliet.tree, expected);
}

// Started from the mount point, the launcher opens the medium's driver installer for this
// machine, whatever the case of the image's names.
struct DriverCase {
  Image image;
  bool i686;  // under setarch i686: the machine says it is 32-bit
  const char* driver;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.image.name << (c.i686 ? ", i686" : ""); }

class DriverButton : public MediumE2E, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverButton, OpensTheMediumsInstallerForThisMachine) {
  const DriverCase& c = GetParam();
  if (!X86_64()) GTEST_SKIP() << "the launcher on the medium is an x86-64 program";
  const fs::path mount = Mount(c.image);
  opener_->RegisterHandlerFor(mount);
  StartDesktop();
  std::vector<std::string> argv = LauncherCommand(c.image);
  if (c.i686) argv.insert(argv.begin(), {"/usr/bin/setarch", "i686"});
  auto& p = Start(argv, mount);
  const Window main = WaitMain();
  ASSERT_NE(main, None) << "no window; stderr: " << Err();
  PressDriverButton();
  ExpectOpened(c.image, c.driver, Err());
  EXPECT_EQ(Err(), "");
  CloseAndExpectExit(p, main);
}

INSTANTIATE_TEST_SUITE_P(Machines, DriverButton,
                         ::testing::Values(DriverCase{kJoliet, false, "Drivers/Velor_amd64.exe"},
                                           DriverCase{kJoliet, true, "Drivers/Velor_x86.exe"},
                                           DriverCase{kPlain, false, "Drivers/Velor_amd64.exe"},
                                           DriverCase{kPlain, true, "Drivers/Velor_x86.exe"}),
                         [](const auto& p) { return std::string(p.param.image.name) + (p.param.i686 ? "_i686" : "_x86_64"); });

// autorun.sh as a desktop runs it (from the medium's top folder) and as a user may (from
// anywhere): it becomes the launcher itself, in the medium's top folder.
struct AutorunCase {
  Image image;
  bool from_elsewhere;  // started with another current directory
};

void PrintTo(const AutorunCase& c, std::ostream* os) { *os << c.image.name << (c.from_elsewhere ? ", from elsewhere" : ""); }

class Autorun : public MediumE2E, public ::testing::WithParamInterface<AutorunCase> {};

TEST_P(Autorun, StartsTheLauncherInTheMediumsTopFolder) {
  const AutorunCase& c = GetParam();
  if (!X86_64()) GTEST_SKIP() << "the launcher on the medium is an x86-64 program";
  const fs::path mount = Mount(c.image);
  opener_->RegisterHandlerFor(mount);
  StartDesktop();
  const fs::path script = mount / OnImage(c.image, "autorun.sh");
  // A desktop runs the file itself where it has its run bit; a user types sh before it.
  std::vector<std::string> argv = c.image.rock_ridge ? std::vector<std::string>{script.string()}
                                                     : std::vector<std::string>{"/bin/sh", script.string()};
  auto& p = Start(argv, c.from_elsewhere ? tmp_->path() : mount);
  const Window main = WaitMain();
  ASSERT_NE(main, None) << "no window; stderr: " << Err();
  // The script became the launcher: the same process, now the program, in the top folder.
  const auto pids = x_->FindByPid(p.pid());
  EXPECT_FALSE(pids.empty()) << "the window is not the started process's: the script did not exec the launcher";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(p.pid()) + "/cwd"), mount);
  PressDriverButton();
  ExpectOpened(c.image, X86_64() ? "Drivers/Velor_amd64.exe" : "Drivers/Velor_x86.exe", Err());
  EXPECT_EQ(Err(), "");
  CloseAndExpectExit(p, main);
}

INSTANTIATE_TEST_SUITE_P(Starts, Autorun,
                         ::testing::Values(AutorunCase{kJoliet, false}, AutorunCase{kJoliet, true},
                                           AutorunCase{kPlain, false}),
                         [](const auto& p) {
                           return std::string(p.param.image.name) + (p.param.from_elsewhere ? "_from_elsewhere" : "");
                         });

// On a machine that lacks one of the launcher's libraries autorun.sh starts nothing and says
// what is missing and which package brings it. The library is hidden in a mount namespace of
// the test's own: an overlay over the system's library folder with the library whited out.
struct MissingCase {
  const char* name;
  std::vector<std::string> files;  // in /usr/lib/x86_64-linux-gnu, whited out
  const char* soname;
  const char* package;  // Debian's
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.soname; }

class MissingLibrary : public MediumE2E, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingLibrary, AutorunSaysWhatIsMissingAndStartsNothing) {
  const MissingCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "hiding a system library takes root (a mount namespace with an overlay)";
  const fs::path libdir = "/usr/lib/x86_64-linux-gnu";
  const fs::path upper = tmp_->path() / "upper", work = tmp_->path() / "work";
  fs::create_directories(upper);
  fs::create_directories(work);
  for (const std::string& f : c.files) {
    const fs::path real = fs::canonical(libdir / f);
    // The library's name and the file it points to: a character device 0:0 is a whiteout.
    for (const fs::path& hidden : {fs::path(f), real.filename()})
      if (!fs::exists(upper / hidden)) {
        ASSERT_EQ(mknod((upper / hidden).c_str(), S_IFCHR | 0600, 0), 0) << "mknod: " << strerror(errno);
      }
  }
  {
    auto& probe = Start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"}, tmp_->path());
    const auto st = probe.Wait(xh::kDeadline);
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
      GTEST_SKIP() << "no mount namespace of our own here (unshare --mount): " << Err();
  }
  StartDesktop();
  const fs::path mount = Mount(kJoliet);
  const std::string hide = "mount -t overlay overlay -o lowerdir=" + libdir.string() + ",upperdir=" + upper.string() +
                           ",workdir=" + work.string() + " " + libdir.string() + " || exit 99; exec ./autorun.sh";
  auto& p = Start({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", hide}, mount);
  const auto st = p.Wait(xh::kDeadline);
  ASSERT_TRUE(st.has_value()) << "autorun.sh did not end";
  const std::string err = Err(1);
  if (WIFEXITED(*st) && WEXITSTATUS(*st) == 99) GTEST_SKIP() << "this kernel cannot overlay the library folder: " << err;
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << xh::DescribeStatus(*st) << "; stderr: " << err;
  EXPECT_NE(err.find(std::string("missing: ") + c.soname), std::string::npos) << err;
  EXPECT_NE(err.find(c.package), std::string::npos) << err;
  EXPECT_EQ(err.find("error while loading"), std::string::npos) << "the loader's own message came through: " << err;
  EXPECT_TRUE(x_->FindByClass("TForm1").empty()) << "a launcher window showed";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, MissingLibrary,
    ::testing::Values(MissingCase{"jpeg", {"libjpeg.so.62"}, "libjpeg.so.62", "libjpeg62-turbo"},
                      MissingCase{"fontconfig", {"libfontconfig.so.1"}, "libfontconfig.so.1", "libfontconfig1"}),
    [](const auto& p) { return std::string(p.param.name); });

// On a system whose C library is older than the launcher's (Debian 11, Ubuntu 22.04) the loader
// refuses it; autorun.sh says which glibc it needs. No such system is at hand, so ldd is
// replaced by one that answers as the loader of such a system does.
TEST_F(MediumE2E, AutorunNamesTheGlibcItNeedsOnAnOlderSystem) {
  const fs::path bin = tmp_->path() / "old-system-bin";
  fs::create_directories(bin);
  {
    std::ofstream ldd(bin / "ldd");
    ldd << "#!/bin/sh\n"
           "echo \"$1: /lib/x86_64-linux-gnu/libc.so.6: version \\`GLIBC_2.36' not found (required by $1)\"\n"
           "echo \"$1: /lib/x86_64-linux-gnu/libc.so.6: version \\`GLIBC_2.35' not found (required by $1)\"\n"
           "echo \"\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f0000000000)\"\n";
  }
  fs::permissions(bin / "ldd", fs::perms::owner_all);
  const fs::path mount = Mount(kJoliet);
  auto& p = Start({"/bin/sh", (mount / "autorun.sh").string()}, mount,
                  {"PATH=" + bin.string() + ":/usr/bin:/bin", "LANG=C.UTF-8"});
  const auto st = p.Wait(xh::kDeadline);
  ASSERT_TRUE(st.has_value()) << "autorun.sh did not end";
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << xh::DescribeStatus(*st) << "; stderr: " << Err();
  const std::string err = Err();
  for (const char* says : {"too old: the launcher needs GLIBC_2.35", "too old: the launcher needs GLIBC_2.36",
                           "glibc 2.36 or newer"})
    EXPECT_NE(err.find(says), std::string::npos) << "no \"" << says << "\" in: " << err;
}

// autorun.inf, read back from the image as Windows reads it: CR LF lines, an [autorun] section
// whose program and icon are the image's Windows program, a 32-bit GUI program.
TEST_F(MediumE2E, AutorunInfNamesTheWindowsProgramOnTheImage) {
  const fs::path mount = Mount(kJoliet);
  if (!fs::exists(mount / "autorun.inf")) {
    ASSERT_FALSE(fs::exists(mount / "Project1.exe")) << "Project1.exe without autorun.inf";
    GTEST_SKIP() << "the image was made without the Windows program (make-medium.sh said so)";
  }
  const std::string text = Bytes(mount / "autorun.inf");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "a line without CR LF: " << line;
    line.pop_back();
    lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[autorun]");
  std::map<std::string, std::string> keys;
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_FALSE(lines[i].empty() || lines[i][0] == '[') << "only the [autorun] section is expected: " << lines[i];
    const size_t eq = lines[i].find('=');
    ASSERT_NE(eq, std::string::npos) << lines[i];
    EXPECT_TRUE(keys.emplace(Lower(lines[i].substr(0, eq)), lines[i].substr(eq + 1)).second) << "twice: " << lines[i];
  }
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"open", "Project1.exe"}, {"icon", "Project1.exe,0"}, {"label", "KVT3086"}}));

  // The program it names is the image's, a PE32 GUI program for x86, and the icon it names (the
  // program's first icon group) is the application's icon.
  const std::string exe = Bytes(mount / "Project1.exe");
  const PeFacts pe = ReadPe(exe);
  ASSERT_EQ(pe.error, "");
  EXPECT_EQ(pe.machine, 0x14C) << "not an x86 program";
  EXPECT_EQ(pe.magic, 0x10B) << "not PE32";
  EXPECT_EQ(pe.subsystem, 2) << "not a GUI program";
  ASSERT_FALSE(pe.icon_groups.empty()) << "icon=Project1.exe,0 names no icon: the program has none";
  EXPECT_EQ(pe.icon_groups[0], "MAINICON");
  EXPECT_EQ(exe, Bytes(folder_ / "Project1.exe"));
}

// Real product files given on the command line take the stand-ins' places, each on its own;
// what is still a stand-in is listed on the medium, and a file that is no product file stays out.
struct ProductCase {
  const char* name;
  std::vector<std::string> real;  // the product files in the given folder
};

void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

class ProductFiles : public MediumE2E, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ProductFiles, ReplaceTheStandIns) {
  const std::vector<std::string> all = {"Applications/KVT3086 Power Analyzer.msi", "Drivers/Velor_amd64.exe",
                                        "Drivers/Velor_x86.exe", "KVT3086_Manual.pdf"};
  const fs::path given = tmp_->path() / "real", out = tmp_->path() / "out";
  for (const std::string& f : GetParam().real) {
    fs::create_directories((given / f).parent_path());
    std::ofstream(given / f) << "the real " << f << "\n";
  }
  fs::create_directories(given);
  std::ofstream(given / "Thumbs.db") << "not a product file\n";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto& p = Start({std::string(LAUNCHER_SOURCE_DIR) + "/scripts/make-medium.sh", "--without-windows", "--product-files",
                   given.string(), "--out", out.string()},
                  tmp_->path(), env);
  const auto st = p.Wait(300s);
  ASSERT_TRUE(st.has_value()) << "make-medium.sh did not end";
  ASSERT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << xh::DescribeStatus(*st) << ": " << Err();
  EXPECT_TRUE(fs::is_regular_file(out / "KVT3086.iso"));
  EXPECT_NE(Err().find("Thumbs.db"), std::string::npos) << "no word of the file left out: " << Err();
  EXPECT_FALSE(fs::exists(out / "KVT3086/Thumbs.db"));

  std::vector<std::string> stand_ins;
  for (const std::string& f : all) {
    const bool real = std::count(GetParam().real.begin(), GetParam().real.end(), f) > 0;
    const fs::path source = real ? given / f : fs::path(LAUNCHER_SOURCE_DIR) / "medium/stand-ins" / f;
    EXPECT_EQ(Bytes(out / "KVT3086" / f), Bytes(source)) << f;
    if (!real) stand_ins.push_back(f);
  }
  if (stand_ins.empty()) {
    EXPECT_FALSE(fs::exists(out / "KVT3086/STAND-INS.txt")) << "a medium of real files only lists stand-ins";
  } else {
    const std::string list = Bytes(out / "KVT3086/STAND-INS.txt");
    for (const std::string& f : all)
      EXPECT_EQ(list.find("    " + f + "\r\n") != std::string::npos,
                std::count(stand_ins.begin(), stand_ins.end(), f) > 0)
          << f << " in STAND-INS.txt:\n" << list;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Given, ProductFiles,
    ::testing::Values(ProductCase{"drivers_only", {"Drivers/Velor_amd64.exe", "Drivers/Velor_x86.exe"}},
                      ProductCase{"all", {"Applications/KVT3086 Power Analyzer.msi", "Drivers/Velor_amd64.exe",
                                          "Drivers/Velor_x86.exe", "KVT3086_Manual.pdf"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The launcher on the image asks for no newer glibc than Debian 12's, and the check would say
// so, naming the symbols, if it did.
struct CeilingCase {
  const char* name;
  const char* glibc_max;
  int exit_code;
  const char* says;
};

void PrintTo(const CeilingCase& c, std::ostream* os) { *os << "glibc " << c.glibc_max; }

class GlibcCeiling : public MediumE2E, public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(GlibcCeiling, TheLaunchersSymbolVersions) {
  const CeilingCase& c = GetParam();
  auto& p = Start({std::string(LAUNCHER_SOURCE_DIR) + "/scripts/check-linux-launcher.sh",
                   (Mount(kJoliet) / "Project1").string(), "--glibc-max", c.glibc_max},
                  tmp_->path(), {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"});
  const auto st = p.Wait(xh::kDeadline);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == c.exit_code) << xh::DescribeStatus(*st) << ": " << Err();
  const std::string said = e2e::ReadText(tmp_->path() / "run0.out") + Err();
  EXPECT_NE(said.find(c.says), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Ceilings, GlibcCeiling,
                         ::testing::Values(CeilingCase{"debian12", "2.36", 0, "allowed: 2.36"},
                                           CeilingCase{"older", "2.17", 1, "newer than glibc 2.17"}),
                         [](const auto& p) { return std::string(p.param.name); });
