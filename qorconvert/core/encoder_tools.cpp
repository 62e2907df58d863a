/*
 * Keeps copies of delivered executables in the settings folder and picks which copy or PATH entry
 * to start. ensure_tool_copies refreshes the copies, and both lookups prefer them over a PATH hit.
 * probe_tool proves a candidate by running it, while likely_tool only checks that the file exists,
 * so the two can give different answers. The functions keep no state between calls: every call
 * looks at the disk again.
 */
#include "qorconvert/core/encoder_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace qorconvert {

namespace fs = std::filesystem;

std::vector<std::string> tool_names(std::string_view base) {
  return {std::string(base)};
}

bool passes_version_run(const std::string& program, std::chrono::milliseconds timeout) {
  platform::ProcessSpec spec;
  spec.argv = {program, "-version"};
  spec.timeout = timeout;
  const platform::ProcessResult r = platform::run_process(spec);
  return r.started && !r.timed_out && r.exit_code == 0;
}

// With names {"ffmpeg"}, a settings copy that exits with 1 is passed over, and the PATH hit is
// returned if it exits with 0. If that fails too, the last lookup still returns it, so a result is
// no proof that the tool runs.
std::optional<std::string> probe_tool(const std::vector<std::string>& names, const fs::path& settings_dir,
                                      std::string_view path_env, std::chrono::milliseconds timeout) {
  for (const std::string& name : names) {
    const fs::path copy = settings_dir / name;
    std::error_code ec;
    if (fs::is_regular_file(copy, ec) && passes_version_run(copy.string(), timeout)) return copy.string();
    // A bare name runs what our own PATH search finds, never something in the current folder.
    if (const std::optional<fs::path> found = find_on_path(name, path_env))
      if (passes_version_run(found->string(), timeout)) return found->string();
  }
  // front() on an empty list is undefined, so this check must stay ahead of it.
  if (names.empty()) return std::nullopt;
  if (const std::optional<fs::path> found = find_on_path(names.front(), path_env)) return found->string();
  return std::nullopt;
}

std::optional<std::string> likely_tool(const std::vector<std::string>& names, const fs::path& settings_dir,
                                       std::string_view path_env) {
  for (const std::string& name : names) {
    std::error_code ec;
    if (fs::is_regular_file(settings_dir / name, ec)) return (settings_dir / name).string();
  }
  if (names.empty()) return std::nullopt;
  if (const std::optional<fs::path> found = find_on_path(names.front(), path_env)) return found->string();
  return std::nullopt;
}

namespace {

// A failed stat counts as a difference, which leads the caller to copy again. Equal times are only
// possible because copy_with_times carries the source's time over.
bool same_file_state(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_size == sb.st_size && sa.st_mtim.tv_sec == sb.st_mtim.tv_sec &&
         sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}

void copy_with_times(const fs::path& src, const fs::path& dst) {
  // Taken before the read: if the source is rewritten meanwhile, the copy carries the old time and
  // the next comparison sees the difference.
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return;
  const std::optional<std::string> data = platform::read_file(src);
  if (!data) return;
  const fs::path tmp = fs::path(dst.string() + ".tmp");
  if (!platform::atomic_write_file(tmp, *data, ".part")) return;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // Mode and times are set on the temporary file, after its last write, so the final name never
  // shows a copy without them.
  if (::chmod(tmp.c_str(), st.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0 ||
      !platform::replace_file(tmp, dst, nullptr, platform::kQuickRetry)) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
}

}  // namespace

void ensure_tool_copies(const fs::path& bundle_dir, const fs::path& settings_dir,
                        const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const fs::path src = bundle_dir / name, dst = settings_dir / name;
    std::error_code ec;
    // When both folders are the same, source and copy are one file and there is nothing to do.
    if (!fs::is_regular_file(src, ec) || fs::equivalent(src, dst, ec)) continue;
    // A copy cut short by an earlier run, or one of an older delivery, is replaced.
    if (fs::exists(dst, ec) && same_file_state(src, dst)) continue;
    copy_with_times(src, dst);
  }
}

}  // namespace qorconvert
