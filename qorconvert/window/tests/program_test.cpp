// The real program under the test display: start-up, close, hand-off, crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <mutex>
#include <regex>
#include <thread>

#include "qorconvert/core/settings_file.h"
#include "qorconvert/window/single_instance.h"
#include "qorconvert/window/window_system.h"
#include "tk/tk.h"
#include "qorconvert/tests/config_samples.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "testing/x11_windows.h"
#include "text/json.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qor::test::TestDisplay;
using Window = TestDisplay::WindowId;

// A 1920x1080 display of the test's own at `dpi`, so the window's size is the one that DPI gives
// whatever display the suite runs under; started before anything connects to a display.
struct OwnDisplay {
  explicit OwnDisplay(int dpi, const char* screen) : ok(qor::test::PrivateDisplay::get(dpi, screen).ok()) {}
  bool ok;
};

// One run of the program with its own settings folder and hand-off port.
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(int dpi = 96, const char* screen = "1920x1080x24")
      : display_(dpi, screen), port_(test::free_port()) {
    fs::create_directories(appdata());
  }

  fs::path appdata() const { return dir_.path() / "appdata"; }
  fs::path config_dir() const { return appdata() / "QOR Convert"; }
  fs::path config_file() const { return config_dir() / "qorconvert_config.json"; }

  std::unique_ptr<platform::ChildProcess> start(std::vector<std::string> args = {},
                                                std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::ProcessSpec spec;
    spec.argv = {test::program().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_.path();
    spec.env_set = {{"APPDATA", appdata().string()}, {"QORCONVERT_SI_PORT", std::to_string(port_)}};
    spec.env_set.insert(spec.env_set.end(), env.begin(), env.end());
    spec.timeout = 60s;
    return std::make_unique<platform::ChildProcess>(spec);
  }
  platform::ProcessResult run(std::vector<std::string> args = {},
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    return start(std::move(args), std::move(env))->wait();
  }

  // Starts the program, waits for its window at the full size, and returns both.
  std::pair<std::unique_ptr<platform::ChildProcess>, Window> start_window(std::vector<std::string> args = {},
                                                                          std::pair<int, int> size = {1100,
                                                                                                      740}) {
    auto child = start(std::move(args));
    const std::optional<Window> w = x_.wait_window("QOR Convert");
    EXPECT_TRUE(w) << "no window";
    if (w) {
      EXPECT_TRUE(test::wait_until([&] { return x_.size(*w) == size; }))
          << x_.size(*w).first << "x" << x_.size(*w).second;
    }
    return {std::move(child), w.value_or(0)};
  }

  void close_and_wait(Window w, platform::ChildProcess& child) {
    x_.close(w);
    const platform::ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err_tail;
  }

  void SetUp() override {
    ASSERT_TRUE(display_.ok) << "no display of the test's own";
    if (!x_.ok()) GTEST_SKIP() << "no display";
  }

  OwnDisplay display_;
  qor::test::TempDir dir_;
  int port_;
  TestDisplay x_;
};

// The window opens at its start-up size times the display's factor, exactly, on screens whose
// millimetre size Tk reads a little off their DPI.
class ProgramAtDpiTest : public ProgramTest, public ::testing::WithParamInterface<qor::test::TestScreen> {
 protected:
  ProgramAtDpiTest() : ProgramTest(GetParam().dpi, GetParam().size) {}
};

TEST_P(ProgramAtDpiTest, OpensAtTheStartUpSizeTimesTheFactor) {
  const int dpi = GetParam().dpi;
  // Kept within the screen: 1100x740 at 150 % is 1650x1110, taller than a 1080-line screen.
  const std::string screen = GetParam().size;
  const int sw = std::stoi(screen.substr(0, screen.find('x')));
  const int sh = std::stoi(screen.substr(screen.find('x') + 1));
  auto [child, w] = start_window({}, {std::min(1100 * dpi / 96, sw), std::min(740 * dpi / 96, sh)});
  close_and_wait(w, *child);
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramAtDpiTest, ::testing::ValuesIn(qor::test::DPI_SCREENS));

TEST_F(ProgramTest, FreshStartThenCloseWritesEverySetting) {
  ASSERT_FALSE(fs::exists(config_dir()));
  auto [child, w] = start_window();
  EXPECT_TRUE(fs::is_directory(config_dir()));
  close_and_wait(w, *child);
  const std::optional<std::string> text = test::read_file(config_file());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, config_to_text(ConverterConfig{}));
  const std::optional<nlohmann::ordered_json> obj = text::json_loads(*text);
  ASSERT_TRUE(obj && obj->is_object());
  std::vector<std::string> keys, expected(CONFIG_KEYS.begin(), CONFIG_KEYS.end());
  for (const auto& item : obj->items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, expected);
}

// What an idle window shows needs none of the sound libraries (only the generator's beep and clock use
// them).
TEST_F(ProgramTest, TheIdleWindowMapsNoSoundLibraries) {
  auto [child, w] = start_window();
  // Drawn whole: the green Convert button is on the screen.
  ASSERT_TRUE(test::wait_until([&, w = w] { return x_.count_pixels(w, 0x00e676) >= 100; }));
  std::ifstream in("/proc/" + std::to_string(child->pid()) + "/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  ASSERT_FALSE(maps.str().empty());
  for (const char* lib : {"libportaudio", "libasound", "libjack"})
    EXPECT_EQ(maps.str().find(lib), std::string::npos) << lib;
  close_and_wait(w, *child);
}

TEST_F(ProgramTest, NextStartReadsEveryValueBack) {
  const ConverterConfig stored = test::every_member_changed(dir_.path());
  fs::create_directories(config_dir());
  test::write_file(config_file(), config_to_text(stored));
  auto [child, w] = start_window();
  close_and_wait(w, *child);
  EXPECT_EQ(test::read_file(config_file()), config_to_text(stored));
}

TEST_F(ProgramTest, UnreadableSettingsAreKeptAside) {
  fs::create_directories(config_dir());
  const std::string bom = "\xef\xbb\xbf{\"codec\": \"libx264\"}";
  test::write_file(config_file(), bom);
  auto [child, w] = start_window();
  close_and_wait(w, *child);
  EXPECT_EQ(test::read_file(config_file().string() + ".bad"), bom);
  EXPECT_EQ(test::read_file(config_file()), config_to_text(ConverterConfig{}));
}

TEST_F(ProgramTest, SecondStartHandsOverAndEnds) {
  auto [first, w] = start_window();
  // Paths that name nothing usable reach the intake, which says so in its own box.
  const platform::ProcessResult second = run({"missing.mov", "-x"});
  EXPECT_EQ(second.exit_code, 0) << second.err_tail;
  const std::optional<Window> box = x_.wait_window("Nothing to Add");
  ASSERT_TRUE(box);
  EXPECT_EQ(x_.windows("QOR Convert").size(), 1u);  // the second start opened no window
  x_.close(*box);
  EXPECT_TRUE(test::wait_until([&] { return x_.windows("Nothing to Add").empty(); }));

  // A start without paths only brings the window up.
  EXPECT_EQ(run().exit_code, 0);
  // Foreign or broken messages: answered as the protocol says, and the program goes on.
  const std::pair<std::string, std::string> raw[] = {
      {"QORCONVERT1:[\"cut", "OK"},
      {"QORCONVERT1:[\"\xff\"]\n", "OK"},
      {"QORCONVERT1:[\"" + std::string(70000, 'x') + "\"]\n", "OK"},
      {"HELLO\n", ""},
  };
  for (const auto& [bytes, answer] : raw) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(got, answer) << bytes.substr(0, 20);
  }
  close_and_wait(w, *first);

  // Right after a hand-off the port is free again for the next first start.
  auto [again, w2] = start_window();
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_EQ(x_.windows("QOR Convert").size(), 1u);
  close_and_wait(w2, *again);
}

TEST_F(ProgramTest, TwoStartsAtOnceMakeOneWindow) {
  std::unique_ptr<platform::ChildProcess> runs[2] = {start(), start()};
  std::optional<platform::ProcessResult> results[2];
  std::mutex mutex;
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    waiters[i] = std::thread([&, i] {
      platform::ProcessResult r = runs[i]->wait();
      std::lock_guard lock(mutex);
      results[i] = std::move(r);
    });
  }
  // However the case ends (a failed check returns at once), both starts are stopped and their
  // waiters joined before the threads' objects go: a failure reads as one, never as an abort.
  struct Reap {
    std::unique_ptr<platform::ChildProcess>* runs;
    std::thread* waiters;
    ~Reap() {
      for (int i = 0; i < 2; ++i) {
        runs[i]->kill();
        if (waiters[i].joinable()) waiters[i].join();
      }
    }
  } reap{runs, waiters};
  auto finished = [&] {
    std::lock_guard lock(mutex);
    return results[0] ? 0 : results[1] ? 1 : -1;
  };
  // One of the two hands over to the other and ends; the other is the one running instance.
  ASSERT_TRUE(test::wait_until([&] { return finished() >= 0; }))
      << "neither start handed over; windows: " << x_.windows("QOR Convert").size();
  const int ended = finished();
  EXPECT_EQ(results[ended]->exit_code, 0) << results[ended]->err_tail;
  const std::optional<Window> w = x_.wait_window("QOR Convert");
  ASSERT_TRUE(w);
  EXPECT_EQ(x_.windows("QOR Convert").size(), 1u);
  x_.close(*w);
  for (std::thread& t : waiters)
    t.join();
  EXPECT_EQ(results[1 - ended]->exit_code, 0);
}

// An X display reached through a TCP port of the test's own, which holds each connection `hold`
// before passing it on to the real display: a program started on it is stuck in its first step that
// needs the display, as on a machine too busy to build a window within a second or two.
class HeldDisplay {
 public:
  explicit HeldDisplay(std::chrono::milliseconds hold) : hold_(hold) {
    const std::string real = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (real.empty() || real[0] != ':') return;
    target_ = "/tmp/.X11-unix/X" + real.substr(1, real.find('.') == std::string::npos ? std::string::npos
                                                                                      : real.find('.') - 1);
    for (int number = 300; number < 900 && listener_ < 0; ++number) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) {
        listener_ = fd;
        name_ = "127.0.0.1:" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (listener_ >= 0) accepter_ = std::thread([this] { accept_loop(); });
  }
  ~HeldDisplay() {
    stop_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (listener_ >= 0) ::close(listener_);
    for (std::thread& t : pumps_)
      t.join();
  }
  // The DISPLAY value that leads here; "" when none could be set up.
  const std::string& name() const { return name_; }

 private:
  void accept_loop() {
    while (!stop_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }
  void pump(int client) {
    for (auto end = std::chrono::steady_clock::now() + hold_; std::chrono::steady_clock::now() < end && !stop_;)
      std::this_thread::sleep_for(10ms);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", target_.c_str());
    if (stop_ || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[65536];
    while (!stop_) {
      if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }

  std::chrono::milliseconds hold_;
  std::string target_, name_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> pumps_;  // touched by the accepting thread only, until it is joined
};

// Whether something listens on the loopback TCP port `port` (read from the kernel's table, so that
// nothing connects to the program to find out).
bool listening_on(int port) {
  std::ifstream in("/proc/net/tcp");
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string sl, local, remote, state;
    words >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
  }
  return false;
}

// A second start made while the first is still building its window (here: still waiting for the
// display) is answered at once and ends; what it handed over reaches the first once that stands.
TEST_F(ProgramTest, ASecondStartIsAnsweredWhileTheFirstIsStillStarting) {
  HeldDisplay slow(4000ms);
  if (slow.name().empty()) GTEST_SKIP() << "no loopback port for a held display";
  auto first = start({}, {{"DISPLAY", slow.name()}});
  ASSERT_TRUE(test::wait_until([&] { return listening_on(port_); })) << "the first start never took the port";
  auto second = start({"missing.mov"});
  std::optional<platform::ProcessResult> handed;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    handed = second->wait();
    done = true;
  });
  // The first start's window is still seconds away; the second must not wait for it.
  const bool ended = test::wait_until([&] { return done.load(); }, 3s);
  if (!ended) second->kill();
  waiter.join();
  EXPECT_TRUE(ended) << "the second start was not answered while the first was starting";
  EXPECT_EQ(handed->exit_code, 0) << handed->err_tail;
  const std::optional<Window> box = x_.wait_window("Nothing to Add");
  ASSERT_TRUE(box) << "what the second start handed over never reached the first";
  x_.close(*box);
  EXPECT_EQ(x_.windows("QOR Convert").size(), 1u);
  const std::optional<Window> w = x_.wait_window("QOR Convert");
  ASSERT_TRUE(w);
  close_and_wait(*w, *first);
}

TEST_F(ProgramTest, PortHeldByAForeignProgram) {
  // A program that takes connections on the port and never answers.
  const int srv = _si_bind(port_);
  ASSERT_GE(srv, 0);
  auto [child, w] = start_window({"clip.mov"});  // gives up on the hand-off and runs on its own
  close_and_wait(w, *child);
  ::close(srv);
}

TEST_F(ProgramTest, CrashWithoutADisplay) {
  const platform::ProcessResult r = run({}, {{"DISPLAY", ":9876"}});
  EXPECT_EQ(r.exit_code, 1);
  const std::optional<std::string> log = test::read_file(config_dir() / "qorconvert_crash.log");
  ASSERT_TRUE(log);
  EXPECT_TRUE(std::regex_search(*log, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\n\n)")))
      << *log;
  std::string last = log->substr(0, log->find_last_not_of("\n") + 1);
  last = last.substr(last.find_last_of('\n') + 1);
  EXPECT_TRUE(last.starts_with("tk::Error: ")) << last;
  EXPECT_NE(r.err_tail.find(last), std::string::npos);
}

TEST_F(ProgramTest, CrashShowsItsBoxAndLog) {
  // A drag-and-drop extension that fails to load when the root window is made.
  const fs::path lib = dir_.path() / "tcllib" / "tkdnd99";
  fs::create_directories(lib);
  test::write_file(lib / "pkgIndex.tcl", "package ifneeded tkdnd 99.0 {error {tkdnd could not load}}\n");
  std::string previous;
  for (int round = 0; round < 2; ++round) {
    auto child = start({}, {{"TCLLIBPATH", (dir_.path() / "tcllib").string()}});
    const std::optional<Window> box = x_.wait_window("QOR Convert crashed");
    ASSERT_TRUE(box);
    x_.close(*box);
    const platform::ProcessResult r = child->wait();
    EXPECT_EQ(r.exit_code, 1);
    const std::optional<std::string> log = test::read_file(config_dir() / "qorconvert_crash.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("tkdnd could not load"), std::string::npos);
    // Each crash replaces the log: it holds one time stamp, the latest.
    const std::regex stamp(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    EXPECT_EQ(std::distance(std::sregex_iterator(log->begin(), log->end(), stamp), std::sregex_iterator()),
              1);
    EXPECT_NE(*log, previous);
    previous = *log;
  }
  EXPECT_TRUE(x_.windows("QOR Convert").empty());
}

TEST_F(ProgramTest, SettingsFolderCannotBeMade) {
  test::write_file(config_dir(), "a file in the way");
  const platform::ProcessResult r = run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err_tail.find("settings folder"), std::string::npos);
}

}  // namespace
}  // namespace qorconvert
