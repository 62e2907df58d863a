/*
 * Sends video files through Adobe Media Encoder watch folders and brings the encoded results back
 * to their own place. A job drops a file with a random stem into a watch folder, either a copy of
 * the source or a ProRes intermediate made by ffmpeg, then polls the output folder until a result
 * with that stem has stopped growing and nobody is writing it. The result is renamed or copied to
 * its destination, and what still carries the stem is deleted. Jobs share the folders and are told
 * apart by the stem alone, so cleaning up must come after the result has been moved or rescued.
 * Sweeps for leftovers share a mutex and an epoch counter, which lets a starting batch interrupt
 * an idle sweep. A separate manual clean empties the watch folders but spares output folders.
 */
#include "qorconvert/engine/ame_pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/output_check.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::strip(s));
}

void post_status(const RunContext& ctx, const FileRef& info, std::string_view status, std::string note) {
  ctx.post(FileStatusMsg{info, std::string(status), std::move(note)});
}

std::string rel_of(const FileRef& info) {
  // A null info gives an empty path, so status texts can be built without a check at the call.
  return info ? info->rel_path : std::string();
}

// Changes A to Z only, whatever the locale; bytes of UTF-8 letters pass through untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The extension from the last dot of a bare name, dot included ("" when none).
std::string last_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// The stem has to open the name, but anything may follow it before the extension, so a numbered or
// suffixed output still matches. The extension is compared in lower case: "x_1.MOV" is looked up
// as ".mov".
bool is_result_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  const std::string e = lower_ascii(last_ext(name));
  return std::find(AME_RESULT_SUFFIXES.begin(), AME_RESULT_SUFFIXES.end(), e) != AME_RESULT_SUFFIXES.end();
}

class RealClock : public AmeClock {
 public:
  // Seconds on the steady clock. Only differences between two readings mean anything, and a change
  // of the system time can't trigger or delay a stall.
  double now() override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void pause(double seconds, const platform::CancelToken* cancel) override {
    // Fractions of a millisecond are cut off: 0.25 s becomes 250 ms, 0.0004 s becomes 0.
    const auto ms = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    if (cancel)
      cancel->wait_for(ms);
    else
      std::this_thread::sleep_for(ms);
  }
};

// Takes the error number as an argument because errno may be overwritten by any later call;
// callers read it straight after the one that failed.
std::runtime_error os_error(int err, const fs::path& p) {
  return std::runtime_error(std::string(std::strerror(err)) + ": '" + p.string() + "'");
}

}  // namespace

// ---- Routes ----

std::optional<fs::path> route_output_dir(std::string_view out_text, std::string_view in_text) {
  const std::string out = trimmed(out_text);
  // A typed output folder wins. Otherwise it is derived from the watch folder: a blank output with
  // "/w/in" gives "/w/in/Output". With both blank there is no route, and callers must handle the
  // empty result.
  if (!out.empty()) return fs::path(out);
  const std::string in = trimmed(in_text);
  if (!in.empty()) return fs::path(in) / "Output";
  return std::nullopt;
}
std::optional<fs::path> _ame_output_dir(const AmeSettings& s) {
  return route_output_dir(s.watch_out, s.watch_in);
}
std::optional<fs::path> _ame_alpha_output_dir(const AmeSettings& s) {
  return route_output_dir(s.alpha_out, s.alpha_in);
}
std::optional<fs::path> _ame_decode_output_dir(const AmeSettings& s) {
  return route_output_dir(s.decode_out, s.decode_in);
}
std::optional<fs::path> _ame_dxv_output_dir(const AmeSettings& s) {
  return route_output_dir(s.dxv_out, s.dxv_in);
}
std::optional<fs::path> _custom_out_dir(const CustomAmeCodec& c) {
  return route_output_dir(c.out, c.in);
}
std::optional<fs::path> _custom_alpha_out_dir(const CustomAmeCodec& c) {
  return route_output_dir(c.alpha_out, c.alpha_in);
}

bool _effective_no_prores(const FileOverrides* ov, std::optional<bool> def) {
  // The file's own choice counts only when it is exactly "on" or "off". Any other text falls
  // through to the codec's default, and a default that was never set means false.
  if (ov && ov->ame_no_prores) {
    if (*ov->ame_no_prores == "on") return true;
    if (*ov->ame_no_prores == "off") return false;
  }
  return def.value_or(false);
}
bool _effective_alpha_route(const AmeSettings& s, const FileOverrides* ov) {
  if (ov && ov->ame_alpha_route) {
    if (*ov->ame_alpha_route == "on") return true;
    if (*ov->ame_alpha_route == "off") return false;
  }
  // On unless switched off: an empty or unknown setting also enables the alpha route. The route
  // still needs an alpha watch folder, which the folder pickers below test.
  return s.alpha_route != "off";
}
AmeWatchPair _notchlc_dirs(const AmeSettings& s, bool has_alpha, bool as_key, bool use_alpha) {
  const std::string alpha_in = trimmed(s.alpha_in);
  // The alpha folder is taken only when the source has alpha, the job is not a key, the route is
  // enabled and the folder is filled in. Watch folder and output folder are picked as a pair,
  // because the wait must look where that particular watch folder delivers.
  if (has_alpha && !as_key && use_alpha && !alpha_in.empty()) return {alpha_in, _ame_alpha_output_dir(s)};
  return {trimmed(s.watch_in), _ame_output_dir(s)};
}
AmeWatchPair _custom_dirs(const CustomAmeCodec& c, bool has_alpha, bool use_alpha) {
  const std::string alpha_in = trimmed(c.alpha_in);
  // Same choice as for NotchLC, without the key condition; a blank alpha folder falls back to the
  // codec's main pair.
  if (has_alpha && use_alpha && !alpha_in.empty()) return {alpha_in, _custom_alpha_out_dir(c)};
  return {trimmed(c.in), _custom_out_dir(c)};
}
std::optional<CustomAmeCodec> _ame_custom_by_id(const AmeSettings& s, std::string_view cid) {
  // With duplicate ids the first entry wins. The caller gets a copy, independent of the settings.
  for (const CustomAmeCodec& c : s.custom)
    if (c.id == cid) return c;
  return std::nullopt;
}
std::string custom_display_name(const CustomAmeCodec& c) {
  return c.name.empty() ? std::string("AME") : c.name;
}

// ---- Job names ----

long long ame_stall_budget(std::string_view t) {
  const std::optional<double> v = text::parse_float(t);
  // Text that is no number, and also infinity or NaN, gives the default of 900 seconds.
  if (!v || !std::isfinite(*v)) return 900;
  // Beyond any wait that matters; keeps the cut to whole seconds from overflowing.
  constexpr double kCap = 1e12;
  const double cut = std::trunc(std::min(*v, kCap));
  // The lower bound is 30 seconds: "12.9" is cut to 12 and raised to 30, "-5" also becomes 30, and
  // "600.7" becomes 600.
  return std::max<long long>(30, static_cast<long long>(cut));
}

std::string new_ame_stem() {
  // One generator per thread, seeded once from two 32-bit draws, so jobs on several threads need
  // no lock to make names.
  static thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stem(AME_PREFIX);
  const std::uint64_t bits = gen();
  // Twelve hex digits use the low 48 of the 64 random bits, lowest digit first: bits ending in a5
  // start the name with "5a".
  for (int i = 0; i < 12; ++i)
    stem.push_back(kHex[(bits >> (4 * i)) & 0xf]);
  return stem;
}

fs::path check_path(const fs::path& p) {
  // The tag goes before the extension, so "clip.mov" becomes "clip", the tag, then ".mov". The
  // polling loop recognises the tag and leaves such names alone.
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot alone names no extension (".mov" has none), as a file's suffix is read here.
  if (dot == std::string::npos || dot == 0) return p.parent_path() / (name + std::string(AME_CHECK_TAG));
  return p.parent_path() / (name.substr(0, dot) + std::string(AME_CHECK_TAG) + name.substr(dot));
}

AmeClock& real_ame_clock() {
  static RealClock clock;
  return clock;
}

// ---- Readiness ----

bool held_open_for_writing(const fs::path& p) {
  // Looks through /proc for a process that has this very file open with write access. Files are
  // compared by device and inode, so the name a process used doesn't matter. False also covers
  // "can't tell": the file is missing, /proc can't be read, or the process belongs to someone
  // else.
  struct stat target {};
  if (::stat(p.c_str(), &target) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool held = false;
  while (!held) {
    const dirent* e = ::readdir(proc);
    if (!e) break;
    // Processes are the entries of /proc whose names are numbers; the rest is skipped.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + e->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;  // another user's process, or one that has just ended
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // Calling stat on the descriptor's link follows it to the open file itself. A descriptor
      // closed in the meantime just fails here and is passed over.
      if (::stat((base + "/fd/" + f->d_name).c_str(), &st) != 0) continue;
      if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
      // The descriptor's open flags, in octal, on the "flags:" line of its fdinfo.
      FILE* info = std::fopen((base + "/fdinfo/" + f->d_name).c_str(), "r");
      if (!info) continue;
      char line[128];
      while (std::fgets(line, sizeof line, info)) {
        unsigned long flags = 0;
        // Lines before the flags don't match and are read past. The blank in the pattern also
        // matches the tab in the file: "flags: 0100001" yields an access mode of 1, which is write
        // only.
        if (std::sscanf(line, "flags: %lo", &flags) == 1) {
          // Write only and read-write both count; a process that merely reads the file doesn't
          // hold it up.
          if ((flags & O_ACCMODE) != O_RDONLY) held = true;
          break;
        }
      }
      std::fclose(info);
      // Leaves the descriptor loop only; the outer loop then ends on the same flag, after this
      // directory has been closed.
      if (held) break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

std::optional<fs::path> _file_ready(const fs::path& p) {
  // Has to be asked separately, because on Linux a rename succeeds even while another process is
  // still writing the file.
  if (held_open_for_writing(p)) return std::nullopt;
  const fs::path tmp = check_path(p);
  // Renaming away and back proves that the folder lets the file be moved. A refusal means not
  // ready, and the caller tries again later.
  if (::rename(p.c_str(), tmp.c_str()) != 0) return std::nullopt;
  // If the way back fails, the file now lies under the check name, and that path is returned.
  // Callers must go on with the returned path, not with the one they passed in.
  if (::rename(tmp.c_str(), p.c_str()) != 0) return tmp;
  return p;
}

// ---- The move into place ----

namespace {

enum class MoveOutcome { done, locked };

// One attempt. Throws for a failure that is no lock; `last` gets the text of a lock refusal.
MoveOutcome move_once(const RunContext& ctx, const fs::path& src, const fs::path& dst, std::string& last) {
  // Asked again on each attempt, since a program may have reopened the file after the wait found
  // it ready.
  if (held_open_for_writing(src)) {
    last = "The file is still open in another program: '" + src.string() + "'";
    return MoveOutcome::locked;
  }
  struct stat st {};
  // A source that has vanished won't come back by waiting, so this throws at once instead of
  // reporting a lock.
  if (::lstat(src.c_str(), &st) != 0) throw os_error(errno, src);
  // Source and destination are already one file: there is nothing to move, and going on would
  // rename it for no gain.
  if (same_file(src, dst)) return MoveOutcome::done;
  // The source first takes a partial name made from dst, and only then replaces dst. The first
  // rename shows whether the move is permitted and stays on one file system while the older dst is
  // still untouched.
  const fs::path tmp = partial_path(dst);
  if (::rename(src.c_str(), tmp.c_str()) == 0) {
    std::string error;
    if (platform::replace_file(tmp, dst, &error,
                               platform::RetryPolicy{5, std::chrono::milliseconds{50}, ctx.cancel}))
      return MoveOutcome::done;
    // Put the result back where it was found, so the caller still has it.
    if (::rename(tmp.c_str(), src.c_str()) != 0) _safe_unlink(tmp);
    throw std::runtime_error(error.empty() ? "replace failed" : error);
  }
  // Saved at once, before another call can change errno; the tests below all rely on this value.
  const int err = errno;
  if (err == EXDEV) {
    // Another file system: a complete copy beside dst, renamed onto it, then the source goes.
    _copy_with_progress(RunContext{nullptr, ctx.cancel, nullptr}, src, dst, nullptr);
    ::unlink(src.c_str());
    return MoveOutcome::done;
  }
  // These refusals may pass, so they are reported as a lock and tried again. Other errors end the
  // move with an exception.
  if (err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY) {
    last = os_error(err, src).what();
    return MoveOutcome::locked;
  }
  throw os_error(err, src);
}

}  // namespace

void _move_when_free(const RunContext& ctx, const fs::path& src, const fs::path& dst, AmeClock& clock,
                     int tries) {
  std::string last;
  // At least one attempt is made, even when tries is zero or negative.
  for (int attempt = 0; attempt < std::max(1, tries); ++attempt) {
    // The exact text matters: _encode_via_ame compares the message with "cancelled" to tell a
    // cancel from a failure.
    if (ctx.cancelled()) throw std::runtime_error("cancelled");
    // Anything but a lock leaves move_once as an exception and passes straight through this loop,
    // so only locks use up attempts.
    if (move_once(ctx, src, dst, last) == MoveOutcome::done) return;
    clock.pause(clock.poll_seconds(), ctx.cancel);
  }
  throw std::runtime_error(last.empty() ? "move failed" : last);
}

// ---- The wait ----

std::optional<AmeWaitResult> _wait_for_ame_output(const RunContext& ctx, const fs::path& out_dir,
                                                  std::string_view stem, double timeout, const FileRef& info,
                                                  AmeClock& clock) {
  // Applies the same bounds as ame_stall_budget, for callers that pass a number directly: infinity
  // and NaN become 900, the value is cut to whole seconds, and 30 is the minimum.
  const double cut = std::isfinite(timeout) ? std::trunc(std::min(timeout, 1e12)) : 900.0;
  const double stall = std::max(30.0, cut);
  // The limit is on time without progress, not on the whole encode. With a limit of 900 s, a
  // two-hour job goes on as long as something changes at least once in any 900 s.
  double last_progress = clock.now();
  // Number and total size of the files in the output folder that carry the common job prefix,
  // whichever job they belong to. While Media Encoder is busy with another job, that job's growing
  // output keeps this one from timing out.
  std::optional<std::pair<long long, long long>> last_activity;
  // Starts below zero so that the first look at a result counts as growth, even if the file is
  // still empty.
  long long last_size = -1;
  // A result rewritten in place keeps its size but not its modification time: that counts as growth.
  std::pair<long long, long long> last_mtime{-1, -1};
  int stable = 0;
  bool seen = false;
  for (;;) {
    if (ctx.cancelled()) return std::nullopt;
    const double now = clock.now();
    if (now - last_progress > stall) return std::nullopt;

    // Stays empty when the folder can't be listed. That is neither progress nor an error: the loop
    // keeps polling until the stall limit is reached.
    std::optional<std::pair<long long, long long>> activity;
    std::vector<std::string> candidates;
    {
      std::error_code ec;
      fs::directory_iterator it(out_dir, ec);
      if (!ec) {
        long long cnt = 0, total = 0;
        bool failed = false;
        std::vector<std::string> names;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          std::error_code sec;
          // The entry itself is examined, not what a link points to, so links and subfolders can't
          // be taken for a result.
          const fs::file_status st = it->symlink_status(sec);
          if (sec || !fs::is_regular_file(st)) continue;
          names.push_back(it->path().filename().string());
        }
        if (ec) failed = true;
        // Listing order on this system is hash order: go by name, so the choice is the same each poll.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
          // A name with the check tag is a file halfway through _file_ready; it is neither counted
          // nor offered as a result.
          if (name.find(AME_CHECK_TAG) != std::string::npos) continue;
          if (name.starts_with(AME_PREFIX)) {
            struct stat fst {};
            if (::stat((out_dir / name).c_str(), &fst) == 0) total += static_cast<long long>(fst.st_size);
            ++cnt;
          }
          if (is_result_name(name, stem)) candidates.push_back(name);
        }
        // A listing that broke off midway is dropped as a whole. Half the names would look like a
        // change in activity and could put a different file at the front.
        if (!failed)
          activity = std::make_pair(cnt, total);
        else
          candidates.clear();
      }
    }
    // The first complete listing differs from the empty start value, so it counts as progress too.
    if (activity && activity != last_activity) {
      last_activity = activity;
      last_progress = now;
    }
    if (!candidates.empty()) {
      // One job may yield several files. The first by name is followed, and the number of others
      // is returned with it.
      const fs::path cand = out_dir / candidates.front();
      if (!seen) {
        seen = true;
        last_progress = now;
      }
      // If the file can't be read just now, the size stays -1; the next successful look then
      // counts as growth and starts the quiet count again.
      long long sz = -1;
      struct stat cst {};
      std::pair<long long, long long> mtime{-1, -1};
      if (::stat(cand.c_str(), &cst) == 0) {
        sz = static_cast<long long>(cst.st_size);
        mtime = {cst.st_mtim.tv_sec, cst.st_mtim.tv_nsec};
      }
      const bool rewritten = sz > 0 && sz == last_size && mtime != last_mtime;
      last_mtime = mtime;
      if (sz > last_size || rewritten) {
        last_progress = now;
        stable = 0;
      } else if (sz > 0 && sz == last_size) {
        // Ready needs three unchanged looks after the last growth. With sizes of 0, 5, 9, 9, 9, 9
        // the count reaches 3 at the sixth look. An empty file never gets this far, however long
        // it stays empty.
        ++stable;
        if (stable >= 3) {
          if (std::optional<fs::path> ready = _file_ready(cand))
            return AmeWaitResult{*ready, static_cast<int>(candidates.size()) - 1};
          // Still busy: stepping back to 2 makes the next unchanged look reach 3 and ask again.
          // The check's own renames leave the modification time alone, so they aren't mistaken for
          // a rewrite.
          stable = 2;
        }
      }
      last_size = sz;
      // Media Encoder's own progress isn't known here, so the bar rests at 0.7 while a result is
      // present.
      ctx.post(FileProgressMsg{info, 0.7});
    }
    clock.pause(clock.poll_seconds(), ctx.cancel);
  }
}

// ---- Clean-up ----

std::vector<AmeRoute> _ame_io_pairs(const AmeSettings& s) {
  std::vector<AmeRoute> routes;
  // Wraps an output folder that is already worked out in the same callable form that the custom
  // codecs use.
  auto fixed = [&](const std::string& in, std::optional<fs::path> out) {
    routes.push_back({in, [out] { return out; }});
  };
  // The four built-in routes are listed even when their folders are blank; code that walks the
  // list has to skip blank watch folders.
  fixed(s.watch_in, _ame_output_dir(s));
  fixed(s.alpha_in, _ame_alpha_output_dir(s));
  fixed(s.decode_in, _ame_decode_output_dir(s));
  fixed(s.dxv_in, _ame_dxv_output_dir(s));
  for (const CustomAmeCodec& c : s.custom) {
    // The callable holds its own copy of the codec, so the returned routes stay valid after the
    // settings are gone.
    routes.push_back({c.in, [c] { return _custom_out_dir(c); }});
    if (!trimmed(c.alpha_in).empty())
      routes.push_back({c.alpha_in, [c] { return _custom_alpha_out_dir(c); }});
  }
  return routes;
}

std::vector<fs::path> _ame_walk_roots(const AmeSettings& s) {
  std::vector<std::string> order;
  std::map<std::string, fs::path> roots;
  // Two spellings of one folder share a normalised key and are walked once. The place in the order
  // comes from the first spelling, the path from the last.
  auto set = [&](const fs::path& p) {
    const std::string key = _norm_path(p);
    if (!roots.contains(key)) order.push_back(key);
    roots[key] = p;
  };
  for (const AmeRoute& r : _ame_io_pairs(s)) {
    const std::string in = trimmed(r.watch_in);
    if (!in.empty()) set(fs::path(in));
    // A route whose output folder can't be worked out is left out; its watch folder and the other
    // routes are still walked.
    try {
      if (std::optional<fs::path> out = r.output()) set(*out);
    } catch (...) {
    }
  }
  std::vector<fs::path> out;
  for (const std::string& k : order)
    out.push_back(roots[k]);
  return out;
}

bool off_limits_folder(const fs::path& p) {
  // Refuses the root, the home and configuration folders, and any folder above those two. With a
  // home of "/home/u", both "/home/u" and "/home" are refused, while "/home/u/watch" is allowed.
  const std::string n = _norm_path(p);
  if (n.empty() || n == "/") return true;
  for (const fs::path& guard : {platform::home_dir(), CONFIG_DIR()}) {
    const std::string g = _norm_path(guard);
    // The slash test keeps a mere common beginning from matching: "/ho" is not a parent of
    // "/home/u".
    if (g == n || (g.size() > n.size() && g.starts_with(n) && g[n.size()] == '/')) return true;
  }
  return false;
}

namespace {

// Walks one open folder: its matching files first, then its real subfolders (links never entered).
// Ends early (returning false) when `stop` says so.
bool delete_in(int fd, const fs::path& path, const NameMatch& match, const std::set<std::string>& skip,
               const std::function<bool()>& stop, long long& count) {
  if (stop && stop()) return false;
  // From here the stream owns fd and closedir releases it. Only when this call fails must fd be
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    // A folder that can't be read is passed over; true tells the caller to go on with its
    // neighbours.
    return true;
  }
  // Names are gathered before anything is deleted, because changing a folder while reading it may
  // make readdir miss entries or return removed ones.
  std::vector<std::string> files, subdirs;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links aren't followed, so a link to a folder lands among the files: at most the link itself
    // is deleted, never what it points to.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    (S_ISDIR(st.st_mode) ? subdirs : files).push_back(name);
  }
  for (const std::string& name : files) {
    if (!match(name)) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
    // Counts only names that are really gone. A file that refused deletion is still there and
    // isn't counted.
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ++count;
  }
  bool go_on = true;
  for (const std::string& name : subdirs) {
    // Compares whole normalised paths. A skipped folder is never entered, so everything below it
    // is spared as well.
    if (skip.contains(_norm_path(path / name))) continue;
    // Opened relative to the parent's descriptor and without following links, so a folder swapped
    // for a link since the listing fails to open instead of leading the deletion elsewhere.
    const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // A stop found deep in the tree is handed up level by level, so no further folder is entered.
    if (!delete_in(sub, path / name, match, skip, stop, count)) {
      go_on = false;
      break;
    }
  }
  ::closedir(dir);
  return go_on;
}

// Removes the empty subfolders below an open folder, deepest first, sparing the protected ones.
void remove_empty_under(int fd, const fs::path& path, const std::set<std::string>& protect) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      subdirs.push_back(name);
  }
  for (const std::string& name : subdirs) {
    // Spares protected folders together with everything inside them, empty subfolders included.
    if (clean_protected(protect, _norm_path(path / name))) continue;
    const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Children go first, so a folder that held nothing but empty folders is empty itself when its
    // turn comes. The removal after this fails on a folder that still has contents, which is how
    // those survive. The starting folder is never removed.
    remove_empty_under(sub, path / name, protect);
    ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// One sweep at a time; a batch's sweep moves the epoch on, which an idle sweep watches.
std::mutex& sweep_mutex() {
  static std::mutex m;
  return m;
}
std::atomic<std::uint64_t>& batch_epoch() {
  static std::atomic<std::uint64_t> e{0};
  return e;
}

}  // namespace

long long _delete_files_under(const fs::path& root, const NameMatch& match, const std::set<std::string>& skip,
                              const std::function<bool()>& stop) {
  long long count = 0;
  try {
    // Guards the deletions that come through this function; an empty or off-limits root deletes
    // nothing and reports 0.
    if (root.empty() || off_limits_folder(root)) return 0;
    // The root itself may be a link and is followed, unlike the subfolders below it. A missing
    // folder simply gives 0.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The path is normalised because the skip set is compared with paths built from it. The
    // descriptor passes to delete_in, which releases it.
    delete_in(fd, _norm_path(root), match, skip, stop, count);
  } catch (...) {
    // The count reached so far is the answer.
  }
  return count;
}

std::uint64_t ame_batch_epoch() {
  // An idle sweep can be given this value, read when the sweep is planned; if a batch starts
  // before or during the sweep, the values differ and the sweep ends.
  return batch_epoch().load();
}

void _sweep_all_ame_leftovers(const AmeSettings& s, bool idle, std::optional<std::uint64_t> seen_epoch) {
  // A batch moves the epoch on before it waits for the lock. An idle sweep that holds the lock
  // with epoch 4 then sees 5, stops, and lets the batch in; the other order would make the batch
  // wait for the whole idle sweep.
  const std::uint64_t epoch =
      idle ? seen_epoch.value_or(batch_epoch().load()) : batch_epoch().fetch_add(1) + 1;
  std::lock_guard lock(sweep_mutex());
  // Only an idle sweep can be stopped. A batch's own sweep runs to the end, even if another batch
  // moves the epoch.
  auto stop = [idle, epoch] { return idle && batch_epoch().load() != epoch; };
  // Matches files of any job, not of one stem, so the sweep must not run while a job still needs
  // its files in these folders.
  const NameMatch leftover = [](std::string_view name) { return name.starts_with(AME_PREFIX); };
  for (const fs::path& root : _ame_walk_roots(s)) {
    if (stop()) return;
    _delete_files_under(root, leftover, {}, stop);
  }
}

void _ame_cleanup(const std::optional<fs::path>& in_dir, const std::optional<fs::path>& out_dir,
                  std::string_view stem) {
  const std::string st(stem);
  // Limited to one job's stem, so other jobs in the same folders keep their files. Passing no
  // folder for one side leaves that side alone.
  const NameMatch own = [st](std::string_view name) { return name.starts_with(st); };
  if (in_dir) _delete_files_under(*in_dir, own);
  if (out_dir) _delete_files_under(*out_dir, own);
}

// ---- The manual clean ----

bool clean_protected(const std::set<std::string>& protect, const std::string& n) {
  // True for a protected folder and for anything below it: "/w/out" covers "/w/out/a" but not
  // "/w/output". The root needs its own case because it already ends in the slash that is looked
  // for. Both sides must be normalised paths.
  for (const std::string& pp : protect)
    if (n == pp || (n.size() > pp.size() && n.starts_with(pp) && (pp == "/" || n[pp.size()] == '/')))
      return true;
  return false;
}

AmeCleanPlan plan_ame_clean(const AmeSettings& s, const std::set<std::string>& output_names,
                            const std::vector<fs::path>& keep) {
  // Works in two passes: the protected set is completed first, and only then are the folders
  // judged, because a later route may protect a folder that an earlier one listed. Nothing is
  // deleted here.
  AmeCleanPlan plan;
  for (const AmeRoute& r : _ame_io_pairs(s)) {
    try {
      if (std::optional<fs::path> out = r.output()) plan.protect.insert(_norm_path(*out));
    } catch (...) {
    }
  }
  // The folders the converter reads from and writes to are spared like output folders.
  for (const fs::path& k : keep)
    if (!k.empty()) plan.protect.insert(_norm_path(k));
  std::vector<std::string> order;
  std::map<std::string, fs::path> roots;
  for (const AmeRoute& r : _ame_io_pairs(s)) {
    const std::string in = trimmed(r.watch_in);
    if (in.empty()) continue;
    std::error_code ec;
    // A watch folder that doesn't exist is left out of the plan, so the question to the user
    // doesn't name it.
    if (!fs::exists(fs::symlink_status(in, ec))) continue;
    const std::string key = _norm_path(in);
    if (!roots.contains(key)) order.push_back(key);
    roots[key] = fs::path(in);
    // Looks at direct subfolders only, to find output folders by name that no route mentions.
    fs::directory_iterator it(in, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec) || !it->is_directory(sec)) continue;
      // The name is lower-cased before the lookup, so output_names must hold lower-case names to
      // match.
      if (output_names.contains(lower_ascii(it->path().filename().string())))
        plan.protect.insert(_norm_path(it->path()));
    }
  }
  for (const std::string& key : order) {
    // A watch-in folder inside a spared folder is spared with it.
    if (clean_protected(plan.protect, key)) continue;
    (off_limits_folder(roots[key]) ? plan.refused : plan.folders).push_back(roots[key]);
  }
  return plan;
}

std::string ame_clean_question(const std::vector<fs::path>& folders) {
  std::vector<std::string> names;
  for (const fs::path& f : folders)
    names.push_back(f.string());
  // Sorted so that the same set of folders gives the same text, whatever the order of the routes.
  std::sort(names.begin(), names.end());
  std::string list;
  // Names at most 16 folders; with 20, the text lists 16 and ends with "4 more".
  for (std::size_t i = 0; i < names.size() && i < 16; ++i) {
    if (i) list += "\n";
    list += names[i];
  }
  // Every folder that is emptied is either named or counted.
  if (names.size() > 16) list += "\n\u2026 and " + std::to_string(names.size() - 16) + " more";
  return "Delete ALL files in these folders (including subfolders like Bron/Source)?\n\n" + list +
         "\n\nOutput folders are left untouched.";
}

std::string ame_clean_done_text(long long removed, std::size_t folders) {
  return "Removed " + std::to_string(removed) + " file(s) from " + std::to_string(folders) +
         " folder(s). Output folders were left untouched.";
}

long long run_ame_clean(const AmeCleanPlan& plan) {
  long long removed = 0;
  const NameMatch every = [](std::string_view) { return true; };
  for (const fs::path& folder : plan.folders) {
    // The protected paths serve as the skip set here, so output folders inside a watch folder keep
    // their files.
    removed += _delete_files_under(folder, every, plan.protect);
    try {
      // Tested again because remove_empty_under has no such guard of its own; _delete_files_under
      // tests only for itself.
      if (off_limits_folder(folder)) continue;
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // The descriptor is handed over and closed by the callee. Empty subfolders go, while the
      // watch folder itself stays for Media Encoder.
      if (fd >= 0) remove_empty_under(fd, _norm_path(folder), plan.protect);
    } catch (...) {
    }
  }
  return removed;
}

// ---- Hand-off ----

namespace {

// A watch folder as ffmpeg and the file routines get it: absolute, so a folder typed "-w" or
// "concat:x" stays a folder of the working directory and never reads as an option or a protocol.
fs::path absolute_folder(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

void create_folders(const fs::path& in_dir, const fs::path& out_dir) {
  for (const fs::path& d : {in_dir, out_dir}) {
    std::error_code ec;
    // Folders that already exist are no error, so this can run for each job.
    fs::create_directories(d, ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + d.string() + "'");
  }
}

EncoderCommand intermediate_cmd(const AmeJobEnv& env, const AmeRequest& req, const fs::path& inter_tmp) {
  // A key is built without an alpha channel of its own, even when the source has one.
  const bool alpha = req.as_key ? false : req.has_alpha;
  const double src_duration = req.info ? req.info->duration : 0.0;
  // A builder supplied by the environment takes precedence; otherwise the command is the regular
  // ProRes 4444 one. Both end with the output path, which the caller replaces.
  if (env.build_intermediate)
    return env.build_intermediate(req.src, inter_tmp, alpha, &req.ov, src_duration, req.as_key);
  return _build_cmd(env.convert, req.src, inter_tmp, "prores4444", alpha, &req.ov, false, src_duration,
                    req.as_key);
}

// A name for a finished result that could not be delivered: outside the job's names, so no clean-up
// or sweep removes it, and beside where Media Encoder left it.
fs::path recovery_path(const fs::path& produced, const fs::path& dst, std::string_view stem) {
  // Uses the destination's name plus the job's random digits, with the common prefix cut off:
  // "clip.mov" may become "clip.recovered-0a1b2c3d4e5f.mov". The digits keep two rescued results
  // of the same clip apart.
  return produced.parent_path() /
         (dst.stem().string() + ".recovered-" + std::string(stem.substr(AME_PREFIX.size())) +
          produced.extension().string());
}

}  // namespace

// Runs one job from hand-off to delivery. Expected failures are posted as a status for the file
// rather than thrown, and a return follows each of them, so the caller learns the outcome from the
// messages.
void _encode_via_ame(const AmeJobEnv& env, const AmeRequest& req) {
  const RunContext& ctx = env.run;
  const FileRef& info = req.info;
  const std::string rel = rel_of(info);
  const bool no_prores = req.no_prores.value_or(false);
  if (req.in_dir.empty() || !req.out_dir) {
    post_status(ctx, info, STATUS_ERROR,
                req.label + ": set its Adobe Media Encoder watch folder first (AME settings\u2026).");
    return;
  }
  const fs::path in_dir = absolute_folder(req.in_dir);
  const fs::path out_dir = absolute_folder(*req.out_dir);
  try {
    create_folders(in_dir, out_dir);
  } catch (const std::exception& e) {
    post_status(ctx, info, STATUS_ERROR, e.what());
    return;
  }
  // Ties the job together: the dropped file and its temporary, the expected result and the
  // clean-up all go by this stem.
  const std::string stem = new_ame_stem();
  fs::path inter;
  // A key has to be rendered from the source first, so it takes the ffmpeg path even when sending
  // originals is switched on.
  if (no_prores && !req.as_key) {
    inter = in_dir / (stem + req.src.extension().string());
    post_status(ctx, info, STATUS_CONVERTING, "\u2192 1/2 sending original to AME\u2026  " + rel);
    try {
      _copy_into_watch(ctx, req.src, inter);
    } catch (const std::exception& e) {
      _safe_unlink(in_dir / (stem + std::string(AME_TMP_SUFFIX)));
      // A cancel ends as every other cancel does: Pending, not a failure.
      _report_ffmpeg_fail(ctx, info, e.what());
      return;
    }
  } else {
    inter = in_dir / (stem + ".mov");
    // Written under the temporary suffix and renamed when complete, so the name that Media Encoder
    // is meant to pick up never belongs to a half-written file.
    const fs::path inter_tmp = in_dir / (stem + std::string(AME_TMP_SUFFIX));
    post_status(ctx, info, STATUS_CONVERTING, "\u2192 1/2 preparing intermediate\u2026  " + rel);
    EncoderCommand cmd = intermediate_cmd(env, req, inter_tmp);
    // The last argument is the output path. It is taken off and added again behind an explicit "-f
    // mov", because ffmpeg can't tell the container from the temporary suffix.
    if (!cmd.empty()) cmd.pop_back();
    cmd.insert(cmd.end(), {"-f", "mov", inter_tmp.string()});
    // The encode fills the first 40 percent of the bar; waiting starts at 0.45, a visible result
    // shows 0.7, and delivery sets 1.0.
    const EncoderRunResult r = _run_ffmpeg(ctx, cmd, info, req.duration, {0.0, 0.4});
    // An intermediate the encoder could not finish (a full disk ends with 0 as often as not) never
    // reaches Media Encoder.
    if (const std::string why = finished_run_error(r, info && req.duration > 0, inter_tmp, inter); !why.empty()) {
      _safe_unlink(inter_tmp);
      _report_ffmpeg_fail(ctx, info, why);
      return;
    }
    try {
      _replace_with_retry(ctx, inter_tmp, inter);
    } catch (const std::exception& e) {
      _safe_unlink(inter_tmp);
      // A cancel during the retries may surface with some other message; using the fixed word lets
      // it end as a cancel.
      _report_ffmpeg_fail(ctx, info, ctx.cancelled() ? std::string("cancelled") : std::string(e.what()));
      return;
    }
  }
  const long long timeout = ame_stall_budget(env.settings.timeout);
  post_status(ctx, info, STATUS_CONVERTING, "\u2192 2/2 " + req.label + " via AME (waiting)\u2026  " + rel);
  ctx.post(FileProgressMsg{info, 0.45});
  const std::optional<AmeWaitResult> produced =
      _wait_for_ame_output(ctx, out_dir, stem, static_cast<double>(timeout), info, env.clock_ref());
  // An empty result means either a cancel or a stall. The token decides which, and only the stall
  // is shown as an error.
  if (!produced) {
    _safe_unlink(inter);
    _ame_cleanup(in_dir, out_dir, stem);
    if (ctx.cancelled())
      post_status(ctx, info, STATUS_PENDING, "");
    else
      post_status(ctx, info, STATUS_ERROR,
                  "AME produced no " + req.label + " output \u2014 no progress for " +
                      std::to_string(timeout) + "s. Is AME running with that watch folder enabled?");
    return;
  }
  fs::path dst = req.out_path;
  // Here Media Encoder's preset decides the container: a planned "clip.mov" becomes "clip.mxf"
  // when that is what came out.
  if (req.keep_ame_ext) dst.replace_extension(produced->path.extension());
  // Kept instead of returning at once, so that the rescue and then the clean-up still run.
  std::optional<std::string> failure;
  try {
    std::error_code ec;
    if (!dst.parent_path().empty()) fs::create_directories(dst.parent_path(), ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + dst.parent_path().string() + "'");
    // The older output is replaced only by a complete result, in one rename.
    _move_when_free(ctx, produced->path, dst, env.clock_ref());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Must happen before _ame_cleanup, which deletes everything that starts with the stem, the
  // finished result included. After a cancel nothing is rescued.
  if (failure && !ctx.cancelled()) {
    // Keep the finished encode under a name the clean-up spares, and say where it is.
    std::error_code ec;
    const fs::path keep = recovery_path(produced->path, dst, stem);
    if (fs::exists(fs::symlink_status(produced->path, ec)) &&
        ::rename(produced->path.c_str(), keep.c_str()) == 0)
      *failure += " \u2014 the finished result was kept as " + keep.string();
  }
  _safe_unlink(inter);
  _ame_cleanup(in_dir, out_dir, stem);
  if (failure) {
    // Matches the text thrown by _move_when_free, so a cancel during the move isn't shown as an
    // error.
    if (*failure == "cancelled")
      _report_ffmpeg_fail(ctx, info, *failure);
    else
      post_status(ctx, info, STATUS_ERROR, *failure);
    return;
  }
  ctx.post(FileProgressMsg{info, 1.0});
  // The first file has been delivered, but the job still ends as an error so that the extra files,
  // already deleted by the clean-up, don't go unnoticed. With two others the message says 3.
  if (produced->others > 0)
    post_status(ctx, info, STATUS_ERROR,
                "AME wrote " + std::to_string(produced->others + 1) +
                    " files for this job (an image sequence?); only the first was kept, as " + dst.string());
  else
    ctx.post(FileStatusMsg{info, std::string(STATUS_DONE), req.done_note,
                           req.companion ? std::nullopt : std::optional<std::string>(dst.string())});
}

void _encode_notchlc_via_ame(const AmeJobEnv& env, const FileRef& info, const fs::path& src,
                             const fs::path& out_path, const FileOverrides& ov, double duration,
                             bool has_alpha, bool as_key, bool companion) {
  const AmeSettings& s = env.settings;
  const AmeWatchPair dirs = _notchlc_dirs(s, has_alpha, as_key, _effective_alpha_route(s, &ov));
  // Filled by position, so the order must follow the struct. The last two values keep the planned
  // extension and mark a companion file, whose path is left out of the final status.
  AmeRequest req{info,          src,
                 out_path,      ov,
                 duration,      has_alpha,
                 dirs.watch_in, dirs.output,
                 "NotchLC",     std::string("  NotchLC (AME)") + (as_key ? "  key" : ""),
                 as_key,        _effective_no_prores(&ov, s.notchlc_no_prores),
                 false,         companion};
  _encode_via_ame(env, req);
}

void _encode_dxv_alpha_via_ame(const AmeJobEnv& env, const FileRef& info, const fs::path& src,
                               const fs::path& out_path, const FileOverrides& ov, double duration,
                               bool has_alpha) {
  // This route has a single watch folder, used whether or not the source has alpha.
  const AmeSettings& s = env.settings;
  AmeRequest req{info,
                 src,
                 out_path,
                 ov,
                 duration,
                 has_alpha,
                 trimmed(s.dxv_in),
                 _ame_dxv_output_dir(s),
                 "DXV alpha",
                 "  DXV \u03b1 (AME)",
                 false,
                 _effective_no_prores(&ov, s.dxv_no_prores),
                 false};
  _encode_via_ame(env, req);
}

void _encode_custom_via_ame(const AmeJobEnv& env, const FileRef& info, const fs::path& src,
                            const fs::path& out_path, const FileOverrides& ov, double duration,
                            bool has_alpha, const CustomAmeCodec& custom) {
  // The general alpha setting and the file's override apply to custom codecs as well.
  const AmeWatchPair dirs = _custom_dirs(custom, has_alpha, _effective_alpha_route(env.settings, &ov));
  const std::string name = custom_display_name(custom);
  // The closing true makes the output take the extension of whatever the custom preset produced.
  AmeRequest req{info,
                 src,
                 out_path,
                 ov,
                 duration,
                 has_alpha,
                 dirs.watch_in,
                 dirs.output,
                 "AME \"" + name + "\"",
                 "  (AME: " + name + ")",
                 false,
                 _effective_no_prores(&ov, custom.no_prores),
                 true};
  _encode_via_ame(env, req);
}

// Has Media Encoder turn a NotchLC source into ProRes and returns where the result lies: normally
// in a new temporary folder, or still in the output folder if it couldn't be moved. An empty
// return means there is no result to go on with.
std::optional<fs::path> _ame_decode_notchlc(const AmeJobEnv& env, const FileRef& info, const fs::path& src) {
  const RunContext& ctx = env.run;
  const std::string rel = rel_of(info);
  const std::string in_text = trimmed(env.settings.decode_in);
  const std::optional<fs::path> out_dir = _ame_decode_output_dir(env.settings);
  if (in_text.empty() || !out_dir) {
    post_status(ctx, info, STATUS_ERROR,
                "NotchLC decode via AME: set the ProRes watch folder first (AME settings\u2026).");
    return std::nullopt;
  }
  const fs::path in_dir = absolute_folder(in_text);
  const std::optional<fs::path> out_abs = absolute_folder(*out_dir);
  try {
    create_folders(in_dir, *out_abs);
  } catch (const std::exception& e) {
    post_status(ctx, info, STATUS_ERROR, e.what());
    return std::nullopt;
  }
  const std::string stem = new_ame_stem();
  const fs::path drop = in_dir / (stem + src.extension().string());
  try {
    _copy_into_watch(ctx, src, drop);
  } catch (const std::exception& e) {
    _safe_unlink(in_dir / (stem + std::string(AME_TMP_SUFFIX)));
    _report_ffmpeg_fail(ctx, info, e.what());
    return std::nullopt;
  }
  post_status(ctx, info, STATUS_CONVERTING, "\u2192 AME decoding NotchLC\u2026  " + rel);
  const long long timeout = ame_stall_budget(env.settings.timeout);
  const std::optional<AmeWaitResult> produced =
      _wait_for_ame_output(ctx, *out_abs, stem, static_cast<double>(timeout), info, env.clock_ref());
  // The dropped copy has served its purpose once the wait is over, with or without a result.
  _safe_unlink(drop);
  if (!produced) {
    _ame_cleanup(in_dir, out_abs, stem);
    // After a cancel no status is posted from here; only a stall is reported as an error.
    if (!ctx.cancelled())
      post_status(ctx, info, STATUS_ERROR,
                  "AME made no ProRes \u2014 no progress for " + std::to_string(timeout) +
                      "s. Is AME running with a ProRes 4444 watch folder?");
    return std::nullopt;
  }
  // mkdtemp writes the final name over the six X characters, so it needs a string it may change.
  std::string tmpl = (fs::temp_directory_path() / (std::string(AME_NLC_PREFIX) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw os_error(errno, fs::path(tmpl).parent_path());
  const fs::path tmp_dir(tmpl);
  const fs::path decoded = tmp_dir / (stem + produced->path.extension().string());
  try {
    // The temporary folder may lie on another file system; the move then becomes a copy followed
    // by removal of the source.
    _move_when_free(ctx, produced->path, decoded, env.clock_ref());
  } catch (...) {
    // Used where it lies; the empty temporary folder goes now, nothing else removes it.
    std::error_code ec;
    fs::remove(decoded, ec);
    fs::remove(tmp_dir, ec);
    // The output folder is left out on purpose: the result still lies there under the job's stem,
    // and the clean-up would delete the very file being returned.
    _ame_cleanup(in_dir, std::nullopt, stem);
    return produced->path;
  }
  _ame_cleanup(in_dir, out_abs, stem);
  return decoded;
}

AmeRoutes make_ame_routes(std::shared_ptr<const AmeJobEnv> env) {
  AmeRoutes r;
  // The callables share ownership of the environment, so it lives as long as any of them does.
  r.decode_notchlc = [env](const BatchItem& item, const fs::path& src) {
    return _ame_decode_notchlc(*env, item.info, src);
  };
  r.custom_exists = [env](std::string_view id) { return _ame_custom_by_id(env->settings, id).has_value(); };
  r.encode_custom = [env](const BatchItem& item, const fs::path& src, const fs::path& out, double duration,
                          bool has_alpha, std::string_view id) {
    // An unknown id does nothing and posts nothing; custom_exists is there to ask beforehand.
    if (const std::optional<CustomAmeCodec> c = _ame_custom_by_id(env->settings, id))
      _encode_custom_via_ame(*env, item.info, src, out, item.ov, duration, has_alpha, *c);
  };
  r.encode_notchlc = [env](const BatchItem& item, const fs::path& src, const fs::path& out, double duration,
                           bool has_alpha, bool as_key, bool companion) {
    _encode_notchlc_via_ame(*env, item.info, src, out, item.ov, duration, has_alpha, as_key, companion);
  };
  r.encode_dxv_alpha = [env](const BatchItem& item, const fs::path& src, const fs::path& out, double duration,
                             bool has_alpha) {
    _encode_dxv_alpha_via_ame(*env, item.info, src, out, item.ov, duration, has_alpha);
  };
  // Runs as a batch sweep, not an idle one: it moves the epoch on and so stops an idle sweep in
  // progress.
  r.sweep_leftovers = [env] { _sweep_all_ame_leftovers(env->settings, false); };
  return r;
}

}  // namespace qorconvert
