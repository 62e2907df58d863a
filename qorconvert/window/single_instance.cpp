#include "qorconvert/window/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "text/json.h"
#include "text/numbers.h"
#include "text/utf8.h"
#include "tk/tk.h"

namespace qorconvert {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReceivePiece = 4096;
constexpr std::size_t kReadCap = 65536;
constexpr std::size_t kAnswerMax = 16;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms_left(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One receive of at most `max` bytes; none on time-out or error, "" when the peer closed its side.
std::optional<std::string> receive_once(int fd, std::size_t max, Clock::time_point deadline) {
  while (true) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    std::string buf(max, '\0');
    const ssize_t n = ::recv(fd, buf.data(), max, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
}

std::string_view trim_ascii_ws(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool json_truth(const nlohmann::ordered_json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_number()) return v.dump() != "0";
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// Reads one /proc/net table, looking for the entry with the given local and remote ends.
std::optional<uid_t> find_in_table(const fs::path& table, bool v6, std::uint32_t lip, int lport,
                                   std::uint32_t rip, int rport) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // heading
  // In tcp6 an IPv4 peer shows as ::ffff:a.b.c.d: three words 0, 0, 0xffff in memory order, then the
  // address word.
  const std::uint32_t mapped_word = htonl(0x0000ffffu);
  auto parse_end = [&](const std::string& field, std::uint32_t& ip, int& port) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) return false;
    const std::string addr = field.substr(0, colon);
    port = static_cast<int>(std::strtol(field.c_str() + colon + 1, nullptr, 16));
    if (!v6) {
      if (addr.size() != 8) return false;
      ip = static_cast<std::uint32_t>(std::strtoul(addr.c_str(), nullptr, 16));
      return true;
    }
    if (addr.size() != 32) return false;
    std::uint32_t w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = static_cast<std::uint32_t>(std::strtoul(addr.substr(i * 8, 8).c_str(), nullptr, 16));
    if (w[0] != 0 || w[1] != 0 || w[2] != mapped_word) return false;
    ip = w[3];
    return true;
  };
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, st, queues, timer, retr, uid;
    if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid)) continue;
    std::uint32_t a = 0, b = 0;
    int pa = 0, pb = 0;
    if (!parse_end(local, a, pa) || !parse_end(remote, b, pb)) continue;
    if (a == lip && pa == lport && b == rip && pb == rport) {
      const std::optional<long long> u = text::parse_int(uid);
      if (u && *u >= 0) return static_cast<uid_t>(*u);
    }
  }
  return std::nullopt;
}

}  // namespace

int si_port() {
  if (const char* env = std::getenv("QORCONVERT_SI_PORT")) {
    const std::optional<long long> p = text::parse_int(env);
    if (p && *p > 0 && *p < 65536) return static_cast<int>(*p);
  }
  return SI_PORT;
}

std::string encode_handoff(const std::vector<std::string>& files) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const std::string& f : files)
    arr.push_back(f);
  std::string msg(SI_MAGIC);
  msg += text::json_dumps(arr, text::JsonFormat::compact(true));
  msg += '\n';
  return msg;
}

std::optional<std::vector<std::string>> parse_handoff(std::string_view bytes) {
  if (!bytes.starts_with(SI_MAGIC)) return std::nullopt;
  std::string_view payload = bytes.substr(SI_MAGIC.size());
  payload = payload.substr(0, payload.find('\n'));
  std::vector<std::string> paths;
  if (trim_ascii_ws(payload).empty() || !text::is_valid_utf8(payload)) return paths;
  // Names that are not UTF-8 travel as escaped lone surrogates and come back as their own bytes.
  const std::optional<nlohmann::ordered_json> value = text::json_loads_bytes(payload);
  // A value that is not an array can only come from a foreign sender: it only brings the window up.
  if (!value || !value->is_array() || !json_truth(*value)) return paths;
  for (const auto& el : *value)
    paths.push_back(el.is_string() ? el.get<std::string>() : text::json_dumps(el));
  return paths;
}

std::vector<std::string> absolute_paths(const std::vector<std::string>& files, const fs::path& cwd) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const std::string& f : files) {
    fs::path p = fs::path(f).is_absolute() ? fs::path(f) : cwd / f;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
      s.pop_back();
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<uid_t> socket_owner_uid(std::uint32_t local_ip, int local_port, std::uint32_t remote_ip,
                                      int remote_port, const fs::path& proc_net) {
  if (auto u = find_in_table(proc_net / "tcp", false, local_ip, local_port, remote_ip, remote_port)) return u;
  return find_in_table(proc_net / "tcp6", true, local_ip, local_port, remote_ip, remote_port);
}

std::optional<uid_t> peer_uid(int fd) {
  sockaddr_in mine{}, theirs{};
  socklen_t ml = sizeof mine, tl = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0 || mine.sin_family != AF_INET ||
      theirs.sin_family != AF_INET)
    return std::nullopt;
  // The kernel may list the far end a moment after the connection is made; look a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto u = socket_owner_uid(theirs.sin_addr.s_addr, ntohs(theirs.sin_port), mine.sin_addr.s_addr,
                                  ntohs(mine.sin_port)))
      return u;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

int _si_bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets a new start take the port while the previous listener's connections sit in TIME_WAIT; on
  // Linux this never lets two sockets listen on the same port.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, std::string(SI_HOST).c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool _si_handoff(const std::vector<std::string>& files, int port, const SenderLimits& limits) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, std::string(SI_HOST).c_str(), &addr.sin_addr);
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!wait_ready(sock.fd, POLLOUT, Clock::now() + limits.step)) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // Paths go only to an instance of this same user.
  const std::optional<uid_t> owner = peer_uid(sock.fd);
  if (!owner || *owner != ::getuid()) return false;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!send_all(sock.fd, encode_handoff(absolute_paths(files, cwd)), Clock::now() + limits.step))
    return false;
  const std::optional<std::string> answer = receive_once(sock.fd, kAnswerMax, Clock::now() + limits.step);
  return answer && trim_ascii_ws(*answer) == SI_ACK;
}

namespace {

// One client's exchange, moved on whenever its socket is ready: the message is read up to its
// newline, the read cap or the client's close; a message with the magic is answered; then the
// connection is closed gently, reading until the client closes its side, so that bytes of a cut
// message still arriving cannot reset the connection and take the answer with them. One deadline
// covers it all, so a client trickling bytes can't hold its place for long.
class Exchange {
 public:
  Exchange(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  int fd() const { return fd_; }
  Clock::time_point deadline() const { return deadline_; }
  short events() const { return phase_ == Phase::answering ? POLLOUT : POLLIN; }
  bool done() const { return phase_ == Phase::done; }
  // The paths of an answered message, once it has been read; taken once.
  std::optional<std::vector<std::string>> take_paths() { return std::exchange(paths_, std::nullopt); }

  // Does what the socket is ready for, or gives up once the deadline has passed.
  void step() {
    if (Clock::now() >= deadline_) {
      phase_ = Phase::done;
      return;
    }
    switch (phase_) {
      case Phase::reading: read_message(); break;
      case Phase::answering: answer(); break;
      case Phase::draining: drain(); break;
      case Phase::done: break;
    }
  }

 private:
  enum class Phase { reading, answering, draining, done };

  // The bytes waiting now: none when nothing is waiting, "" at the client's close, an error as a close.
  std::optional<std::string> receive_now(std::size_t max) {
    std::string piece(max, '\0');
    while (true) {
      const ssize_t n = ::recv(fd_, piece.data(), max, MSG_DONTWAIT);
      if (n >= 0) {
        piece.resize(static_cast<std::size_t>(n));
        return piece;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return std::string();
    }
  }

  void read_message() {
    while (buf_.find('\n') == std::string::npos && buf_.size() < kReadCap) {
      const std::optional<std::string> piece = receive_now(kReceivePiece);
      if (!piece) return;  // more to come
      if (piece->empty()) break;  // the client closed its side: the message is what came
      buf_ += *piece;
    }
    paths_ = parse_handoff(buf_);
    buf_.clear();
    if (!paths_) {
      phase_ = Phase::done;  // not ours: no answer
      return;
    }
    phase_ = Phase::answering;
    answer();
  }

  void answer() {
    while (sent_ < SI_ACK.size()) {
      const ssize_t n = ::send(fd_, SI_ACK.data() + sent_, SI_ACK.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      break;  // the client has gone: nothing more to say
    }
    ::shutdown(fd_, SHUT_WR);
    phase_ = Phase::draining;
    drain();
  }

  void drain() {
    while (true) {
      const std::optional<std::string> rest = receive_now(kReceivePiece);
      if (!rest) return;
      if (rest->empty()) {
        phase_ = Phase::done;
        return;
      }
    }
  }

  int fd_;
  Clock::time_point deadline_;
  Phase phase_ = Phase::reading;
  std::string buf_;
  std::size_t sent_ = 0;
  std::optional<std::vector<std::string>> paths_;
};

// Clients served at once; a new client beyond them takes the place of the one waiting longest.
constexpr std::size_t kMaxClients = 256;

}  // namespace

std::optional<std::vector<std::string>> serve_connection(int fd, const ListenerLimits& limits) {
  Exchange ex(fd, Clock::now() + limits.per_connection);
  std::optional<std::vector<std::string>> paths;
  while (!ex.done()) {
    wait_ready(fd, ex.events(), ex.deadline());
    ex.step();
    if (std::optional<std::vector<std::string>> p = ex.take_paths()) paths = std::move(p);
  }
  return paths;
}

void listener_loop(int srv, const std::function<void(std::vector<std::string>)>& deliver,
                   const ListenerLimits& limits) {
  // Every client is served side by side, each within its own deadline: a client that connects and
  // waits (or many of them) costs a later hand-off nothing but a place in the poll.
  const int flags = ::fcntl(srv, F_GETFL);
  if (flags >= 0) ::fcntl(srv, F_SETFL, flags | O_NONBLOCK);
  std::vector<std::unique_ptr<Exchange>> clients;  // oldest first
  std::vector<pollfd> polled;
  const auto close_client = [&clients](std::size_t i) {
    ::close(clients[i]->fd());
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (true) {
    polled.assign(1, pollfd{srv, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const auto& c : clients) {
      polled.push_back(pollfd{c->fd(), c->events(), 0});
      next = std::min(next, c->deadline());
    }
    const int wait_ms = next == Clock::time_point::max() ? -1 : ms_left(next);
    if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) break;
    // The clients first, in the order polled; each one ready or past its deadline moves on.
    const Clock::time_point now = Clock::now();
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (polled[i + 1].revents == 0 && now < clients[i]->deadline()) continue;
      clients[i]->step();
      if (std::optional<std::vector<std::string>> paths = clients[i]->take_paths()) deliver(std::move(*paths));
      if (clients[i]->done()) close_client(i);
    }
    if (polled[0].revents == 0) continue;
    bool stop = false;
    while (true) {
      const int c = ::accept4(srv, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: the longest-waiting client makes room, or, with none to
          // close, the listener waits a moment for the process to free some.
          if (clients.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
          }
          close_client(0);
          continue;
        }
        stop = true;  // the socket was shut or closed: the listener ends
        break;
      }
      const std::optional<uid_t> owner = peer_uid(c);
      if (!owner || *owner != ::getuid()) {
        ::close(c);  // another user's program: dropped unanswered
        continue;
      }
      if (clients.size() >= kMaxClients) close_client(0);
      clients.push_back(std::make_unique<Exchange>(c, Clock::now() + limits.per_connection));
      // A client whose message is already here is served at once.
      clients.back()->step();
      if (std::optional<std::vector<std::string>> paths = clients.back()->take_paths()) deliver(std::move(*paths));
      if (clients.back()->done()) close_client(clients.size() - 1);
    }
    if (stop) break;
  }
  for (const auto& c : clients)
    ::close(c->fd());
}

void _bring_to_front(tk::Interp& root) {
  try {
    if (root.call({"wm", "state", "."}) == "iconic") root.call({"wm", "deiconify", "."});
    root.call({"wm", "state", ".", "normal"});
  } catch (const std::exception&) {
  }
  try {
    root.call({"raise", "."});
    root.call({"wm", "attributes", ".", "-topmost", 1});
    root.update();
    root.call({"wm", "attributes", ".", "-topmost", 0});
    root.call({"focus", "-force", "."});
  } catch (const std::exception&) {
  }
}

class HandoffInbox {
 public:
  void put(std::vector<std::string> files) {
    std::lock_guard lock(mutex_);
    if (deliver_) {
      deliver_(std::move(files));
    } else {
      waiting_.push_back(std::move(files));
    }
  }
  void attach(std::function<void(std::vector<std::string>)> deliver) {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
    for (std::vector<std::string>& files : waiting_)
      deliver_(std::move(files));
    waiting_.clear();
  }

 private:
  std::mutex mutex_;
  std::function<void(std::vector<std::string>)> deliver_;  // guarded by mutex_
  std::vector<std::vector<std::string>> waiting_;          // guarded by mutex_
};

std::shared_ptr<HandoffInbox> _si_listen(int srv) {
  auto inbox = std::make_shared<HandoffInbox>();
  std::thread([srv, inbox] {
    listener_loop(srv, [&inbox](std::vector<std::string> f) { inbox->put(std::move(f)); });
  }).detach();
  return inbox;
}

void _si_serve(const std::shared_ptr<HandoffInbox>& inbox, tk::Interp& root, RaraViduzevApp& app) {
  const tk::Poster poster = root.poster();
  std::weak_ptr<int> life = app.lifetime();
  inbox->attach([poster, life, &root, &app](std::vector<std::string> files) {
    poster.post([files = std::move(files), life, &root, &app] {
      if (life.expired()) return;
      _bring_to_front(root);
      if (files.empty()) return;
      try {
        app.add_files(files);
      } catch (const std::exception&) {
      }
    });
  });
}

}  // namespace qorconvert
