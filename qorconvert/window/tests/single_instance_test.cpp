#include "qorconvert/window/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>

#include "qorconvert/core/definitions.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A raw client: connects, sends `bytes` (optionally closing its side), and returns everything the
// listener sent before closing.
std::string raw_exchange(int port, const std::string& bytes, bool close_write = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "<refused>";
  }
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[256];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// A listener loop on a free port in a thread of its own, collecting what it delivers.
class TestListener {
 public:
  explicit TestListener(ListenerLimits limits = {}) {
    port_ = test::free_port();
    srv_ = _si_bind(port_);
    thread_ = std::thread([this, limits] {
      listener_loop(
          srv_,
          [this](Paths p) {
            std::lock_guard lock(mutex_);
            delivered_.push_back(std::move(p));
          },
          limits);
    });
  }
  ~TestListener() {
    ::shutdown(srv_, SHUT_RDWR);
    thread_.join();
    ::close(srv_);
  }
  int port() const { return port_; }
  bool bound() const { return srv_ >= 0; }
  std::vector<Paths> delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  bool wait_for(std::size_t n) {
    return test::wait_until([&] { return delivered().size() >= n; });
  }

 private:
  int port_ = 0;
  int srv_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Paths> delivered_;  // guarded by mutex_
};

TEST(SingleInstance, MessageBytesMatchPython) {
  const Paths paths = {"/media/a b/clip.mov", "C:\\Users\\Jos\u00e9\\x.mp4", "quote\"d",
                       "\U0001F600.png",      "tab\tnew\nline\x01",          "del\x7f"};
  std::vector<std::string> args(paths.begin(), paths.end());
  const std::string expected =
      test::python("import json, sys; sys.stdout.write(json.dumps(sys.argv[1:]))", args);
  EXPECT_EQ(encode_handoff(paths), "QORCONVERT1:" + expected + "\n");
  EXPECT_EQ(encode_handoff({}), "QORCONVERT1:[]\n");
  EXPECT_EQ(encode_handoff({"a", "b"}), "QORCONVERT1:[\"a\", \"b\"]\n");
}

TEST(SingleInstance, ParseMessages) {
  struct Case {
    std::string bytes;
    std::optional<Paths> paths;
  };
  const Case cases[] = {
      {"QORCONVERT1:[\"/a\", \"/b\"]\n", Paths{"/a", "/b"}},
      {"QORCONVERT1:[\"/a\"]\ntrailing", Paths{"/a"}},
      {"QORCONVERT1:[\"/a\"]", Paths{"/a"}},  // closed before the newline
      {"QORCONVERT1:\n", Paths{}},
      {"QORCONVERT1:  \t \n", Paths{}},
      {"QORCONVERT1:[\"/a\"\n", Paths{}},         // broken JSON
      {"QORCONVERT1:[\"\xff\xfe\"]\n", Paths{}},  // not UTF-8
      {"QORCONVERT1:{\"a\": 1}\n", Paths{}},      // not an array
      {"QORCONVERT1:\"/a\"\n", Paths{}},
      {"QORCONVERT1:[1, null, [\"x\"]]\n", Paths{"1", "null", "[\"x\"]"}},
      {"QORCONVERT1:[\"\\u00e9\"]\n", Paths{"\u00e9"}},
      {"qorconvert1:[\"/a\"]\n", std::nullopt},
      {"GET / HTTP/1.1\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_handoff(c.bytes), c.paths) << c.bytes;
}

TEST(SingleInstance, SenderPathsBecomeAbsolute) {
  const fs::path cwd = "/home/u/work";
  const Paths in = {"clip.mov", "./a/../b.mov", "/abs/x.mov", "dir/", "", "../up.mov"};
  const Paths out = {"/home/u/work/clip.mov", "/home/u/work/b.mov", "/abs/x.mov",
                     "/home/u/work/dir",      "/home/u/work",       "/home/u/up.mov"};
  EXPECT_EQ(absolute_paths(in, cwd), out);
}

TEST(SingleInstance, SocketTableLookup) {
  qor::test::TempDir dir;
  // 127.0.0.1:52736 <- 127.0.0.1:40000 owned by 1000; the reverse end owned by 0; one IPv4-mapped
  // IPv6 entry owned by 33.
  test::write_file(
      dir.path() / "tcp",
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:CE00 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
      "   1: 0100007F:9C40 0100007F:CE00 01 00000000:00000000 00:00000000 00000000  1000        0 2\n"
      "   2: 0100007F:CE00 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 3\n");
  test::write_file(
      dir.path() / "tcp6",
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:CE01 0000000000000000FFFF00000100007F:9C41 01 "
      "00000000:00000000 00:00000000 00000000    33        0 4\n");
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(socket_owner_uid(lo, 40000, lo, 52736, dir.path()), 1000u);
  EXPECT_EQ(socket_owner_uid(lo, 52736, lo, 40000, dir.path()), 0u);
  EXPECT_EQ(socket_owner_uid(lo, 52737, lo, 40001, dir.path()), 33u);
  EXPECT_EQ(socket_owner_uid(lo, 1, lo, 2, dir.path()), std::nullopt);
}

TEST(SingleInstance, PortOverrideForTests) {
  {
    test::ScopedEnv env("QORCONVERT_SI_PORT", "45678");
    EXPECT_EQ(si_port(), 45678);
  }
  for (const char* bad : {"", "0", "70000", "abc"}) {
    test::ScopedEnv env("QORCONVERT_SI_PORT", bad);
    EXPECT_EQ(si_port(), SI_PORT) << bad;
  }
  ::unsetenv("QORCONVERT_SI_PORT");
  EXPECT_EQ(si_port(), 52736);
}

TEST(SingleInstance, BindIsExclusiveAndRestartable) {
  const int port = test::free_port();
  const int first = _si_bind(port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(_si_bind(port), -1);  // a second listener never gets the port
  // A hand-off leaves the listener's side of the connection in TIME_WAIT; a new start still binds.
  std::thread serve([first] {
    const int c = ::accept(first, nullptr, nullptr);
    serve_connection(c);
    ::close(c);
  });
  EXPECT_EQ(raw_exchange(port, encode_handoff({"/x"})), "OK");
  serve.join();
  ::close(first);
  const int again = _si_bind(port);
  EXPECT_GE(again, 0);
  ::close(again);
}

TEST(SingleInstance, ListenerAnswersAndDelivers) {
  TestListener l;
  ASSERT_TRUE(l.bound());
  struct Case {
    std::string bytes;
    bool close_write;
    std::string answer;
  };
  std::string huge = "QORCONVERT1:[\"" + std::string(70000, 'a') + "\"]\n";
  std::string exact = "QORCONVERT1:[\"" + std::string(65536 - 12 - 5, 'b') + "\"]\n";
  ASSERT_EQ(exact.size(), 65536u);
  const Case cases[] = {
      {encode_handoff({"/m/a.mov", "/m/b.mov"}), false, "OK"},
      {"GET / HTTP/1.0\r\n\r\n", false, ""},  // a stranger: no answer, nothing delivered
      {"QORCONVERT1:\n", false, "OK"},
      {"QORCONVERT1:[\"/m/a.mov\"\n", false, "OK"},
      {"QORCONVERT1:[\"\xc3\x28\"]\n", false, "OK"},
      {"QORCONVERT1:[\"/m/cut", true, "OK"},  // closed before the newline
      {huge, false, "OK"},                    // over 65,536 bytes: cut, so it counts as empty
      {exact, false, "OK"},                   // exactly 65,536 bytes: read whole
      {encode_handoff({"/m/\u00e9.mov"}), false, "OK"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raw_exchange(l.port(), c.bytes, c.close_write), c.answer) << c.bytes.substr(0, 40);
  ASSERT_TRUE(l.wait_for(8));
  const std::vector<Paths> got = l.delivered();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], (Paths{"/m/a.mov", "/m/b.mov"}));
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(got[i], Paths{}) << i;
  EXPECT_EQ(got[6], Paths{std::string(65536 - 12 - 5, 'b')});
  EXPECT_EQ(got[7], Paths{"/m/\u00e9.mov"});
}

TEST(SingleInstance, SlowAndSilentClientsLoseTheirConnection) {
  TestListener l(ListenerLimits{std::chrono::milliseconds(1000)});
  // Silent: connected, sends nothing; the listener closes without an answer.
  EXPECT_EQ(raw_exchange(l.port(), ""), "");
  // Trickling: one byte at a time, never finishing; the whole connection has one deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(l.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string msg = "QORCONVERT1:[\"/slow\"";
  bool closed = false;
  for (std::size_t i = 0; !closed; i = (i + 1) % msg.size()) {
    if (::send(fd, msg.data() + i, 1, MSG_NOSIGNAL) <= 0) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char c;
      closed = ::recv(fd, &c, 1, 0) <= 0;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  // The next hand-off is served normally and is the only one delivered.
  EXPECT_EQ(raw_exchange(l.port(), encode_handoff({"/next"})), "OK");
  ASSERT_TRUE(l.wait_for(1));
  EXPECT_EQ(l.delivered(), std::vector<Paths>{Paths{"/next"}});
}

// The connections waiting in the kernel for the listener on `port` to accept them: the receive
// queue of its listening entry in /proc/net/tcp.
int accept_queue(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues;
    if (!(f >> sl >> local >> remote >> st >> queues) || st != "0A") continue;
    if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// A hundred local clients that connect and say nothing, each held open by the listener (their
// time limit here far longer than the sender's), do not keep a real hand-off waiting: the
// sender, with its own time limits, is answered and its paths delivered while every idle client
// is still connected.
TEST(SingleInstance, AHandOffBehindAHundredIdleConnectionsIsAnswered) {
  TestListener l(ListenerLimits{std::chrono::milliseconds(60000)});
  ASSERT_TRUE(l.bound());
  std::vector<int> idle;
  // In groups smaller than the listen backlog, each taken off the kernel's queue by the listener
  // before the next, so every client is one the listener holds.
  for (int group = 0; group < 10; ++group) {
    for (int i = 0; i < 10; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(l.port()));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
      idle.push_back(fd);
    }
    ASSERT_TRUE(test::wait_until([&] { return accept_queue(l.port()) == 0; }));
  }
  EXPECT_TRUE(_si_handoff({"/m/real.mov"}, l.port()));
  ASSERT_TRUE(l.wait_for(1));
  EXPECT_EQ(l.delivered(), std::vector<Paths>{Paths{"/m/real.mov"}});
  // Every idle client is still connected: nothing was closed to make way.
  for (int fd : idle) {
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  // A client that gives up is let go, and the next hand-off is answered as well.
  ::close(idle.back());
  idle.pop_back();
  EXPECT_TRUE(_si_handoff({"/m/again.mov"}, l.port()));
  ASSERT_TRUE(l.wait_for(2));
  for (int fd : idle)
    ::close(fd);
}

// A one-shot listener in the test that answers `answer` (or nothing) and keeps what it read.
class ScriptedListener {
 public:
  explicit ScriptedListener(std::optional<std::string> answer) {
    port_ = test::free_port();
    srv_ = _si_bind(port_);
    thread_ = std::thread([this, answer] {
      const int c = ::accept(srv_, nullptr, nullptr);
      if (c < 0) return;
      std::string buf;
      char b[4096];
      while (buf.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        buf.append(b, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        received_ = buf;
      }
      if (answer) {
        ::send(c, answer->data(), answer->size(), MSG_NOSIGNAL);
      } else {
        char x;
        ::recv(c, &x, 1, 0);  // silent: wait until the sender gives up
      }
      ::close(c);
    });
  }
  ~ScriptedListener() {
    ::shutdown(srv_, SHUT_RDWR);
    thread_.join();
    ::close(srv_);
  }
  int port() const { return port_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  int port_ = 0;
  int srv_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

TEST(SingleInstance, SenderJudgesTheAnswer) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"OK", true},   {"OK\n", true}, {" \tOK\r\n", true},   {"ok", false},
      {"OK!", false}, {"", false},    {std::nullopt, false},
  };
  for (const auto& [answer, accepted] : cases) {
    ScriptedListener l(answer);
    EXPECT_EQ(_si_handoff({"clip.mov"}, l.port(), SenderLimits{}), accepted) << answer.value_or("(silent)");
    std::error_code ec;
    EXPECT_EQ(l.received(), encode_handoff({(fs::current_path(ec) / "clip.mov").string()}));
  }
}

TEST(SingleInstance, NobodyListening) {
  EXPECT_FALSE(_si_handoff({"/a"}, test::free_port()));
}

// The other user of these tests: root can become "nobody" to play a foreign program.
bool can_switch_user() {
  if (::getuid() != 0) return false;
  platform::ProcessSpec s;
  s.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"};
  s.timeout = std::chrono::seconds(10);
  return platform::run_process(s).exit_code == 0;
}

TEST(SingleInstance, ForeignListenerGetsNothing) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root and setpriv to play another user";
  const int port = test::free_port();
  qor::test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path report = dir.path() / "received";
  const std::string script =
      "import socket, sys\n"
      "s = socket.socket(); s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(16)\n"
      "open(sys.argv[2] + '.ready', 'w').close()\n"
      "c, _ = s.accept(); c.settimeout(5)\n"
      "data = b''\n"
      "try:\n"
      "    while True:\n"
      "        d = c.recv(4096)\n"
      "        if not d: break\n"
      "        data += d\n"
      "        c.sendall(b'OK')\n"
      "except Exception: pass\n"
      "open(sys.argv[2], 'w').write(str(len(data)))\n";
  platform::ProcessSpec spec;
  spec.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup",    "--clear-groups", "/usr/bin/python3",
               "-c",      script,           std::to_string(port), report.string()};
  spec.timeout = std::chrono::seconds(30);
  platform::ChildProcess child(spec);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(report.string() + ".ready"); }));
  EXPECT_FALSE(_si_handoff({"/secret/path.mov"}, port));
  child.wait();
  EXPECT_EQ(test::read_file(report), "0");
}

TEST(SingleInstance, ForeignSenderIsDropped) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root and setpriv to play another user";
  TestListener l;
  platform::ProcessSpec spec;
  spec.argv = {"setpriv",
               "--reuid=nobody",
               "--regid=nogroup",
               "--clear-groups",
               "/usr/bin/python3",
               "-c",
               "import socket, sys\n"
               "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 5); c.settimeout(5)\n"
               "c.sendall(b'QORCONVERT1:[\"/tmp/x.mov\"]\\n')\n"
               "try: d = c.recv(16)\n"
               "except ConnectionResetError: d = b''\n"
               "except Exception: d = b'<timeout>'\n"
               "sys.stdout.write(repr(d))\n",
               std::to_string(l.port())};
  spec.timeout = std::chrono::seconds(30);
  const platform::ProcessResult r = platform::run_process(spec);
  EXPECT_EQ(r.out, "b''") << r.err_tail;  // closed (or reset) without an answer
  // The listener goes on serving its own user.
  EXPECT_EQ(raw_exchange(l.port(), encode_handoff({"/mine"})), "OK");
  ASSERT_TRUE(l.wait_for(1));
  EXPECT_EQ(l.delivered(), std::vector<Paths>{Paths{"/mine"}});
}

}  // namespace
}  // namespace qorconvert
