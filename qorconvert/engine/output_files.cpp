#include "qorconvert/engine/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_check.h"
#include "qorconvert/media/probe.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

std::runtime_error sys_error(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// Copies atime/mtime and the permission bits of `src` onto `dst`; failures are ignored.
void copy_times_and_mode(const fs::path& src, const fs::path& dst) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
  ::chmod(dst.c_str(), st.st_mode & 07777);
}

// Writes src into tmp in blocks; calls `each` after every block with the bytes done so far. A failed
// write names `shown`, the file the copy stands for, not its hidden temporary.
template <class Each>
void copy_blocks(const RunContext& ctx, const fs::path& src, const fs::path& tmp, const fs::path& shown, Each each) {
  // Opened without waiting (a pipe would wait for a writer), and read only when it is a regular file.
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) throw sys_error("cannot open '" + src.string() + "'", errno);
  if (struct stat st {}; ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw std::runtime_error(std::string(NOT_A_REGULAR_FILE));
  }
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    throw std::runtime_error(write_failure_text(shown, e));
  }
  std::vector<char> buf(4194304);
  std::uint64_t done = 0;
  try {
    for (;;) {
      if (ctx.cancelled()) throw std::runtime_error("cancelled");
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw sys_error("cannot read '" + src.string() + "'", errno);
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          throw std::runtime_error(write_failure_text(shown, errno));
        }
        off += w;
      }
      done += static_cast<std::uint64_t>(n);
      each(done);
    }
    if (::fsync(out) != 0 && errno != EINVAL) throw std::runtime_error(write_failure_text(shown, errno));
  } catch (...) {
    ::close(in);
    ::close(out);
    throw;
  }
  ::close(in);
  if (::close(out) != 0) throw std::runtime_error(write_failure_text(shown, errno));
}

}  // namespace

void _discard_partial(std::initializer_list<std::optional<fs::path>> paths) {
  for (const auto& p : paths)
    _safe_unlink(p);
}

fs::path partial_path(const fs::path& dst) {
  const std::string name = "." + dst.stem().string() + ".qorpart" + dst.extension().string();
  if (name.size() <= 255) return dst.parent_path() / name;
  // A final name near the system's limit leaves no room for the marks: a short name that stands for
  // this output alone, with its extension, so the encoder still picks the container from it.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(dst.string()));
  std::string ext = dst.extension().string();
  if (ext.size() > 32) ext.clear();
  return dst.parent_path() / ("." + std::string(hex) + ".qorpart" + ext);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code e1, e2;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, e1), e1);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, e2), e2);
  return !e1 && !e2 && ca == cb;
}

platform::RetryPolicy hand_over_retry(const RunContext& ctx, int tries, double delay_s) {
  platform::RetryPolicy policy;
  policy.tries = tries;
  policy.delay = std::chrono::milliseconds(static_cast<long long>(delay_s * 1000.0));
  policy.cancel = ctx.cancel;
  return policy;
}

void _replace_with_retry(const RunContext& ctx, const fs::path& tmp, const fs::path& dst, int tries,
                         double delay_s) {
  std::string error;
  if (!platform::replace_file(tmp, dst, &error, hand_over_retry(ctx, tries, delay_s)))
    throw std::runtime_error(error.empty() ? "replace failed" : error);
}

fs::path placement_target(const fs::path& dst) {
  std::error_code ec;
  fs::path real = dst;
  // A chain of links is followed to its end (40 steps at most, as the system does); a link that
  // leads nowhere is replaced at the name it gives.
  for (int step = 0; step < 40 && fs::is_symlink(real, ec); ++step) {
    const fs::path next = fs::read_symlink(real, ec);
    if (ec) break;
    real = next.is_absolute() ? next : real.parent_path() / next;
  }
  return real.lexically_normal();
}

void _place_encoded(const RunContext& ctx, const fs::path& tmp, const fs::path& dst, int tries) {
  const fs::path real = placement_target(dst);
  // A file system that keeps no modes (a FAT stick, some shares) refuses the change: the output is
  // still put in place.
  (void)platform::carry_over_mode(tmp, real);
  _replace_with_retry(ctx, tmp, real, tries);
}

void _copy_into_watch(const RunContext& ctx, const fs::path& src, const fs::path& dst) {
  platform::StagedFile staged;
  std::string error;
  // The hand-over's own errors name its temporary: the watched name is the one a user knows.
  const auto fail = [&](const std::string& why) {
    return std::runtime_error(failed_run_text(why, staged.temporary(), dst));
  };
  if (!staged.open(dst, platform::TempNaming{std::string(".tmppart")}, &error)) throw fail(error);
  staged.close_descriptor();
  // A cancel takes effect once the copy is complete, before the rename.
  copy_blocks(RunContext{nullptr, nullptr, nullptr}, src, staged.temporary(), dst, [](std::uint64_t) {});
  copy_times_and_mode(src, staged.temporary());
  if (!staged.commit(&error, hand_over_retry(ctx))) throw fail(error.empty() ? "replace failed" : error);
}

void _safe_unlink(const std::optional<fs::path>& p) {
  if (!p || p->empty()) return;
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  ::unlink(p->c_str());
}

std::string _norm_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return p.string();
  fs::path c = fs::weakly_canonical(a, ec);
  if (ec) return p.string();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

void _copy_with_progress(const RunContext& ctx, const fs::path& src, const fs::path& dst,
                         const FileRef& info) {
  struct CopyingMark {
    FileInfo* f;
    ~CopyingMark() {
      if (f) f->_copying = false;
    }
  } mark{info.get()};
  if (same_file(src, dst)) throw std::runtime_error(std::string(OUTPUT_IS_SOURCE));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(src, ec);
  const std::uint64_t total = ec ? 0 : size;
  if (info) info->_copying = true;
  ctx.post(FileProgressMsg{info, 0.0});
  const fs::path tmp = partial_path(dst);
  try {
    copy_blocks(ctx, src, tmp, dst, [&](std::uint64_t done) {
      if (total != 0) ctx.post(FileProgressMsg{info, std::min(1.0, double(done) / double(total))});
    });
    copy_times_and_mode(src, tmp);
    _replace_with_retry(ctx, tmp, dst);
  } catch (const std::exception& e) {
    _safe_unlink(tmp);
    throw std::runtime_error(failed_run_text(e.what(), tmp, dst));
  } catch (...) {
    _safe_unlink(tmp);
    throw;
  }
  ctx.post(FileProgressMsg{info, 1.0});
}

}  // namespace qorconvert
