// The launcher as a screen reader sees it: at-spi2-core's bus launcher and registry in a private
// session, pyatspi on the other side (atspi_client.py). The tree, the focus and its events, the
// click action of each button; and the sessions where nobody listens (no session bus,
// accessibility off) and where the bus goes away.
#include "launcher_fixture.h"

#include <sys/utsname.h>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include "atspi_session.h"
#include "opener_sandbox.h"

namespace fs = std::filesystem;
using e2e::Fields;

namespace {

constexpr const char* kClose = "\xE5\x85\xB3\xE9\x97\xAD / Close";
constexpr const char* kUsb = "\xE5\xAE\x89\xE8\xA3\x85USB\xE9\xA9\xB1\xE5\x8A\xA8 / Install USB Driver";
constexpr const char* kCopyright = "Copyright (C) 2024 VELOR Electronics";

struct Node {
  int depth = 0;
  std::string role, name, text;
  std::set<std::string> states, actions, interfaces;
  std::vector<int> extents;
};

std::set<std::string> SplitSet(const std::string& s) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t comma = std::min(s.find(',', start), s.size());
    out.insert(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::vector<Node> ParseTree(const std::vector<std::string>& lines) {
  std::vector<Node> nodes;
  for (const std::string& line : lines) {
    const auto f = Fields(line);
    if (f.size() != 8) continue;
    Node n;
    n.depth = std::stoi(f[0]);
    n.role = f[1];
    n.name = f[2];
    n.states = SplitSet(f[3]);
    n.actions = SplitSet(f[4]);
    n.text = f[5];
    size_t start = 0;
    while (start < f[6].size()) {
      const size_t comma = std::min(f[6].find(',', start), f[6].size());
      n.extents.push_back(std::stoi(f[6].substr(start, comma - start)));
      start = comma + 1;
    }
    n.interfaces = SplitSet(f[7]);
    nodes.push_back(n);
  }
  return nodes;
}

const Node* Find(const std::vector<Node>& nodes, const std::string& name) {
  for (const Node& n : nodes)
    if (n.name == name) return &n;
  return nullptr;
}

}  // namespace

class AccessibilityE2E : public LauncherE2E {
 protected:
  void SetUp() override {
    StartDesktop(1920, 1080, UnderWindowManager());
    for (const char* d : {"Drivers"}) fs::create_directories(medium_ / d);
    e2e::WriteProductFile(medium_ / "Drivers/Velor_amd64.exe");
    e2e::WriteProductFile(medium_ / "Drivers/Velor_x86.exe");
  }
  virtual bool UnderWindowManager() const { return false; }
  void StartSession(e2e::A11y mode = e2e::A11y::kAnnounced) {
    session_ = std::make_unique<e2e::AtSpiSession>(tmp_->path() / "session", Environment(), mode);
    // The bus launcher announces the accessibility bus on the root once it has launched it.
    if (mode == e2e::A11y::kAnnounced) {
      ASSERT_TRUE(WaitFor([&] { return !x_->Text(x_->root(), "AT_SPI_BUS").empty(); }));
    }
  }
  // The launcher in the session, with the opener sandbox's probe as the desktop's opener.
  xh::Process& LaunchInSession(const char* binary = "Project1", const std::vector<std::string>& extra = {}) {
    opener_ = std::make_unique<e2e::OpenerSandbox>(tmp_->path() / "opener");
    auto env = opener_->Environment(server_->display(), opener_->ProbeAsOpener().string() + ":/usr/bin:/bin");
    for (auto& e : env) {
      if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) e = "DBUS_SESSION_BUS_ADDRESS=" + session_->address();
      if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) e = "XDG_RUNTIME_DIR=" + (tmp_->path() / "session").string();
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return Launch(binary, env);
  }
  std::vector<Node> Tree() {
    int code = -1;
    const auto lines = session_->Client({"tree", "VELOR"}, &code);
    EXPECT_EQ(code, 0) << "no application VELOR on the desktop";
    return ParseTree(lines);
  }
  std::string Driver() const {
    struct utsname u {};
    uname(&u);
    const std::string m = u.machine;
    return m == "x86_64" || m == "ia64" ? "Velor_amd64.exe" : "Velor_x86.exe";
  }

  std::unique_ptr<e2e::AtSpiSession> session_;
  std::unique_ptr<e2e::OpenerSandbox> opener_;
};

class AccessibilityOnE2E : public AccessibilityE2E, public ::testing::WithParamInterface<e2e::A11y> {};

class AccessibilityUnderOpenboxE2E : public AccessibilityE2E {
 protected:
  bool UnderWindowManager() const override { return true; }
};

TEST_P(AccessibilityOnE2E, TheApplicationIsTheFrameWithTheLabelAndTheTwoVisibleButtons) {
  StartSession(GetParam());
  EXPECT_EQ(x_->Text(x_->root(), "AT_SPI_BUS").empty(), GetParam() == e2e::A11y::kAskOnly);
  LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  const auto nodes = Tree();
  ASSERT_EQ(nodes.size(), 5u) << "the application, its frame, two buttons and the label";
  EXPECT_EQ(nodes[0].depth, 0);
  EXPECT_EQ(nodes[0].role, "application");
  EXPECT_EQ(nodes[0].name, "VELOR");
  EXPECT_EQ(nodes[1].depth, 1);
  EXPECT_EQ(nodes[1].role, "frame");
  EXPECT_EQ(nodes[1].name, "Setup");
  for (const char* s : {"showing", "visible", "enabled"}) EXPECT_TRUE(nodes[1].states.count(s)) << s;

  const auto [wx, wy] = Pos(main);
  EXPECT_EQ(nodes[1].extents, (std::vector<int>{wx, wy, e2e::kW, e2e::kH}));
  struct Want {
    const char* name;
    const char* role;
    e2e::Rect at;
    bool focused;
  };
  // The focus starts on the first tab stop that shows, "Close".
  const Want wants[] = {
      {kClose, "push button", e2e::kCloseButton, true},
      {kCopyright, "label", e2e::Rect{e2e::kLabel.x, e2e::kLabel.y, 0, 0}, false},
      {kUsb, "push button", e2e::kUsbButton, false},
  };
  for (const Want& w : wants) {
    const Node* n = Find(nodes, w.name);
    ASSERT_NE(n, nullptr) << w.name;
    EXPECT_EQ(n->depth, 2) << w.name;
    EXPECT_EQ(n->role, w.role) << w.name;
    EXPECT_EQ(n->text, w.name) << "the text is the caption as drawn";
    EXPECT_TRUE(n->interfaces.count("Text")) << w.name;
    for (const char* s : {"showing", "visible", "enabled", "sensitive"}) EXPECT_TRUE(n->states.count(s)) << w.name << " " << s;
    ASSERT_EQ(n->extents.size(), 4u) << w.name;
    EXPECT_EQ(n->extents[0], wx + w.at.x) << w.name;
    EXPECT_EQ(n->extents[1], wy + w.at.y) << w.name;
    if (std::string(w.role) == "push button") {
      EXPECT_EQ(n->extents[2], w.at.w) << w.name;
      EXPECT_EQ(n->extents[3], w.at.h) << w.name;
      EXPECT_EQ(n->actions, std::set<std::string>{"click"}) << w.name;
      EXPECT_TRUE(n->states.count("focusable")) << w.name;
      EXPECT_EQ(n->states.count("focused") == 1, w.focused) << w.name;
    } else {
      EXPECT_TRUE(n->actions.empty()) << w.name;
      EXPECT_FALSE(n->states.count("focusable")) << w.name;
    }
  }
}

// Found through the root window's announcement, and through org.a11y.Status and GetAddress.
INSTANTIATE_TEST_SUITE_P(Sessions, AccessibilityOnE2E, ::testing::Values(e2e::A11y::kAnnounced, e2e::A11y::kAskOnly),
                         [](const ::testing::TestParamInfo<e2e::A11y>& p) {
                           return p.param == e2e::A11y::kAnnounced ? "Announced" : "AskedOnly";
                         });

TEST_F(AccessibilityE2E, TabMovesTheFocusAndTheFocusEventsArrive) {
  StartSession();
  LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_TRUE(WaitKeysReach(main));
  // "Close" loses the focus, the driver button gains it and says so twice (state and focus).
  const fs::path events = tmp_->path() / "events.txt";
  auto listener = session_->StartClient({"listen", "VELOR", "3"}, events);
  ASSERT_TRUE(xh::WaitFor([&] { return e2e::ReadText(events).find("ready\n") != std::string::npos || !listener->Running(); }))
      << e2e::ReadText(events);
  ASSERT_TRUE(listener->Running()) << e2e::ReadText(events);
  x_->Tap({"Tab"});
  const auto st = listener->Wait();
  ASSERT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << e2e::ReadText(events);
  std::multiset<std::string> got;
  std::stringstream s(e2e::ReadText(events));
  for (std::string line; std::getline(s, line);) {
    const auto f = Fields(line);
    if (f.size() == 3) got.insert(f[0] + "|" + f[1] + "|" + f[2]);
  }
  EXPECT_EQ(got, (std::multiset<std::string>{std::string("object:state-changed:focused|") + kClose + "|0",
                                             std::string("object:state-changed:focused|") + kUsb + "|1",
                                             std::string("focus:|") + kUsb + "|0"}));
  const auto nodes = Tree();
  ASSERT_NE(Find(nodes, kUsb), nullptr);
  ASSERT_NE(Find(nodes, kClose), nullptr);
  EXPECT_TRUE(Find(nodes, kUsb)->states.count("focused"));
  EXPECT_FALSE(Find(nodes, kClose)->states.count("focused"));
}

TEST_F(AccessibilityE2E, TheWindowTellsOfLosingTheKeyboardAndGettingItBack) {
  StartSession();
  LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_TRUE(WaitKeysReach(main));
  ASSERT_FALSE(Tree().empty()) << "registered";
  const Window holder = x_->KeyboardFocus();
  const fs::path events = tmp_->path() / "events.txt";
  auto listener = session_->StartClient({"listen", "VELOR", "2", "window:activate", "window:deactivate"}, events);
  ASSERT_TRUE(xh::WaitFor([&] { return e2e::ReadText(events).find("ready\n") != std::string::npos || !listener->Running(); }));
  // Another client takes the keyboard, then hands it back.
  Display* d = x_->dpy();
  const Window other = XCreateSimpleWindow(d, x_->root(), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(d, other);
  ASSERT_TRUE(x_->WaitUntil([&] { return x_->Viewable(other); }));
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  x_->Sync();
  ASSERT_TRUE(x_->Ping(main));
  XSetInputFocus(d, holder, RevertToParent, CurrentTime);
  x_->Sync();
  const auto st = listener->Wait();
  ASSERT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << e2e::ReadText(events);
  std::vector<std::string> got;
  std::stringstream s(e2e::ReadText(events));
  for (std::string line; std::getline(s, line);) {
    const auto f = Fields(line);
    if (f.size() == 3) got.push_back(f[0] + "|" + f[1]);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"window:deactivate|Setup", "window:activate|Setup"}));
  XDestroyWindow(d, other);
}

TEST_F(AccessibilityE2E, GrabFocusMovesTheKeyboardFocus) {
  StartSession();
  LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_TRUE(WaitKeysReach(main));
  const auto done = session_->Client({"grab", "VELOR", kUsb});
  ASSERT_EQ(done, std::vector<std::string>{"done\tTrue"});
  // Return now presses the driver button: the keyboard went with the accessible focus.
  x_->Tap({"Return"});
  ASSERT_TRUE(WaitFor([&] { return opener_->Reports().size() == 1; }));
}

TEST_F(AccessibilityE2E, TheDriverButtonsClickActionOpensTheInstallerOnce) {
  StartSession();
  LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  const auto done = session_->Client({"action", "VELOR", kUsb, "click"});
  ASSERT_EQ(done, std::vector<std::string>{"done\tTrue"});
  ASSERT_TRUE(WaitFor([&] { return !opener_->Reports().empty(); }));
  // Everything the action could have done is done once the program answers a ping after it.
  ASSERT_TRUE(x_->Ping(main));
  const auto reports = opener_->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args, std::vector<std::string>{(medium_ / "Drivers" / Driver()).string()});
  EXPECT_EQ(reports[0].fds, "0,1,2") << "the opener inherited a descriptor (the bus's socket?)";
  EXPECT_TRUE(x_->Viewable(main)) << "the launcher stays";
}

TEST_F(AccessibilityE2E, TheCloseButtonsClickActionEndsTheLauncherWithExitZero) {
  StartSession();
  auto& p = LaunchInSession();
  ASSERT_NE(WaitMain(), None);
  const auto done = session_->Client({"action", "VELOR", kClose, "click"});
  ASSERT_EQ(done, std::vector<std::string>{"done\tTrue"}) << "the answer comes before the launcher ends";
  ExpectExit(p, 0);
  ExpectAllWindowsGone();
  EXPECT_EQ(LauncherErr(), "");
}

TEST_F(AccessibilityE2E, WithAccessibilityOffTheLauncherAsksOnceAndRegistersNothing) {
  StartSession(e2e::A11y::kOff);
  // Everything said on the session bus, from the start.
  xh::Process::Options o;
  o.argv = {"/usr/bin/dbus-monitor", "--address", session_->address(), "--monitor"};
  o.env = session_->Environment();
  o.out = tmp_->path() / "monitor.txt";
  auto monitor = std::make_unique<xh::Process>(o);
  ASSERT_TRUE(xh::WaitFor([&] { return e2e::ReadText(o.out).find("NameAcquired") != std::string::npos; }));
  auto& p = LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  // The launcher's connection: the one that asks about org.a11y.Status; it goes once answered.
  std::string name;
  ASSERT_TRUE(xh::WaitFor([&] {
    const std::string log = e2e::ReadText(o.out);
    const size_t ask = log.find("org.a11y.Status");
    if (ask == std::string::npos) return false;
    const size_t sender = log.rfind("sender=", ask);
    name = log.substr(sender + 7, log.find(' ', sender) - sender - 7);
    return log.find("string \"" + name + "\"\n   string \"" + name + "\"\n   string \"\"") != std::string::npos;
  })) << e2e::ReadText(o.out);
  // What it sent: Hello and the one question, nothing else.
  const std::string log = e2e::ReadText(o.out);
  std::vector<std::string> members;
  for (size_t at = log.find("sender=" + name + " "); at != std::string::npos; at = log.find("sender=" + name + " ", at + 1)) {
    const size_t line = log.rfind('\n', at) + 1;
    const std::string head = log.substr(line, log.find('\n', at) - line);
    const size_t member = head.find("member=");
    members.push_back(head.substr(0, head.find(" time=")) + " " + head.substr(member + 7));
  }
  EXPECT_EQ(members, (std::vector<std::string>{"method call Hello", "method call GetAll"})) << log;
  // Asked without libdbus, which is never loaded while nobody listens.
  EXPECT_EQ(e2e::ReadText("/proc/" + std::to_string(p.pid()) + "/maps").find("libdbus"), std::string::npos);
  // Nothing on the accessibility bus, once there is one: the registry knows no application.
  session_->LaunchAccessibilityBus();
  EXPECT_EQ(session_->Client({"apps"}), std::vector<std::string>{});
  // And the launcher works as ever.
  x_->MoveTo(Pos(main).first + e2e::kCloseButton.x + 10, Pos(main).second + e2e::kCloseButton.y + 10);
  x_->Button(1, true);
  x_->Button(1, false);
  ExpectExit(p, 0);
}

TEST_F(AccessibilityE2E, WithoutASessionBusNothingOfDBusIsEvenLoaded) {
  auto& p = Launch();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  // Two rounds of pings with nothing drawn: the first frame is out and the program has been
  // idle since, which is when it looks for a bus.
  ASSERT_TRUE(x_->Quiesce(main));
  const std::string maps = e2e::ReadText("/proc/" + std::to_string(p.pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libdbus"), std::string::npos);
  x_->MoveTo(Pos(main).first + e2e::kCloseButton.x + 10, Pos(main).second + e2e::kCloseButton.y + 10);
  x_->Button(1, true);
  x_->Button(1, false);
  ExpectExit(p, 0);
  EXPECT_EQ(LauncherErr(), "");
}

TEST_F(AccessibilityE2E, TheAccessibilityBusGoingAwayChangesNothingForTheUser) {
  StartSession();
  auto& p = LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  ASSERT_FALSE(Tree().empty());
  session_->EndAccessibilityBus();
  // The focus moves, which the launcher would tell the gone bus; then a click closes it.
  ASSERT_TRUE(WaitKeysReach(main));
  x_->Tap({"Tab"});
  x_->Tap({"Tab"});
  ASSERT_TRUE(x_->Quiesce(main));
  EXPECT_TRUE(x_->FindByClass("#32770").empty()) << "no message box";
  x_->MoveTo(Pos(main).first + e2e::kCloseButton.x + 10, Pos(main).second + e2e::kCloseButton.y + 10);
  x_->Button(1, true);
  x_->Button(1, false);
  ExpectExit(p, 0);
  EXPECT_EQ(LauncherErr(), "");
}

// The tree answers while the program's message box is up (an error in a key's handler, as the
// test build injects it on F9), and after the window was minimised and restored from its
// taskbar entry.
TEST_F(AccessibilityUnderOpenboxE2E, TheTreeAnswersWhileAMessageBoxIsUpAndAfterMinimiseAndRestore) {
  StartSession();
  auto& p = LaunchInSession("Project1_test", {"LAUNCHER_TEST_THROW_KEY=1"});
  const Window main = WaitMain();
  const Window app = WaitApp();
  ASSERT_NE(main, None);
  ASSERT_NE(app, None);
  const auto summary = [&] {
    std::vector<std::string> v;
    for (const Node& n : Tree()) v.push_back(n.role + " " + n.name + (n.states.count("showing") ? " showing" : ""));
    return v;
  };
  const auto first = summary();
  ASSERT_EQ(first.size(), 5u);
  WaitForOurFocus(main, app);
  x_->Tap({"F9"});
  const Window box = WaitViewable("#32770");
  ASSERT_NE(box, None) << "F9 brought no message box";
  EXPECT_EQ(summary(), first) << "while the box is up";
  ASSERT_TRUE(WaitKeysReach(box));
  x_->Tap({"Return"});
  ASSERT_TRUE(WaitFor([&] { return Viewable("#32770").empty(); }));

  XIconifyWindow(x_->dpy(), app, DefaultScreen(x_->dpy()));
  x_->Sync();
  ASSERT_TRUE(WaitFor([&] { return !x_->Viewable(main); })) << "not minimised";
  x_->SendMessage(x_->root(), app, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  ASSERT_TRUE(WaitFor([&] { return x_->Viewable(main); })) << "not restored";
  EXPECT_EQ(summary(), first) << "after minimise and restore";
  x_->SendMessage(main, main, "WM_PROTOCOLS", {static_cast<long>(x_->atom("WM_DELETE_WINDOW")), CurrentTime});
  ExpectExit(p, 0);
}

// Orca itself, with its speech in its debug log (orca_speech.py): it reads the window and the
// focused button as the launcher comes up, and the next button on Tab.
TEST_F(AccessibilityE2E, OrcaSpeaksTheFocusedButtonAtStartAndAfterTab) {
  if (!fs::exists("/usr/bin/orca")) GTEST_SKIP() << "Orca is not installed (Debian package orca)";
  StartSession();
  const fs::path log = tmp_->path() / "orca.log";
  xh::Process::Options o;
  o.argv = {"/usr/bin/python3", ORCA_SPEECH, log.string()};
  o.env = session_->Environment();
  // No speech server: Orca logs what it would say all the same, and starts none.
  o.env.push_back("SPEECHD_ADDRESS=unix_socket:" + (tmp_->path() / "no-speechd").string());
  o.out = tmp_->path() / "orca.out";
  o.err = tmp_->path() / "orca.err";
  xh::Process orca(o);
  auto said = [&](const std::string& what) {
    return WaitFor([&] { return e2e::ReadText(log).find("SPEECH OUTPUT: '" + what) != std::string::npos || !orca.Running(); }) &&
           orca.Running();
  };
  ASSERT_TRUE(said("Screen reader on.")) << e2e::ReadText(o.err) << e2e::ReadText(o.out) << "log:\n" << e2e::ReadText(log).substr(0, 3000);
  auto& p = LaunchInSession();
  const Window main = WaitMain();
  ASSERT_NE(main, None);
  EXPECT_TRUE(said(std::string(kClose) + " push button")) << "the focus at start";
  ASSERT_TRUE(WaitKeysReach(main));
  x_->Tap({"Tab"});
  EXPECT_TRUE(said(std::string(kUsb) + " push button")) << "the focus after Tab";
  x_->Tap({"Tab"});
  x_->Tap({"space"});
  ExpectExit(p, 0);
  std::string spoken;
  std::stringstream lines(e2e::ReadText(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("SPEECH OUTPUT:") != std::string::npos) spoken += line.substr(line.find("SPEECH OUTPUT:")) + "\n";
  RecordProperty("speech", spoken);
  std::printf("%s", spoken.c_str());
}
