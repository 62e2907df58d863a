// Copying the selected files, or the files left for manual handling, to a folder the user picks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/files.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "text/case.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

// ---- Copy to folder --------------------------------------------------------------------------------

namespace {

// Why a source that is no regular file (a pipe, a device, a socket, a folder) is not copied.
constexpr std::string_view NOT_REGULAR = "not a regular file";

// The bytes of `src` into a new `tmp`, read and written by us so that a short write reports its own
// cause (a full disk reads "No space left on device", where the library's copy says "Input/output
// error"). Errors name `shown`, the file the user asked for, not the temporary.
void copy_bytes(const fs::path& src, const fs::path& tmp, const fs::path& shown) {
  auto fail = [](const std::string& what, const fs::path& p, int err) {
    throw std::runtime_error(what + " " + p.string() + ": " + std::generic_category().message(err));
  };
  // Opened without waiting (a pipe put under the name since it was looked at would wait for a
  // writer), and read only when it is a regular file.
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) fail("cannot read", src, errno);
  if (struct stat st {}; ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw std::runtime_error(std::string(NOT_REGULAR));
  }
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    fail("cannot write", shown, err);
  }
  std::vector<char> buf(1 << 20);
  int err = 0;
  bool reading = false;
  while (!err) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      reading = true;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
  }
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) fail(reading ? "cannot read" : "cannot write", reading ? src : shown, err);
}

// The relative path below the destination, or none when it would leave it (absolute, "..").
std::optional<fs::path> safe_relative(const std::string& rel) {
  const fs::path p = fs::path(rel).lexically_normal();
  if (p.empty() || p.is_absolute() || p.has_root_name()) return std::nullopt;
  for (const fs::path& part : p)
    if (part == "..") return std::nullopt;
  return p;
}

}  // namespace

void copy_preserving(const fs::path& src, const fs::path& dest) {
  if (is_special_file(src)) throw std::runtime_error(std::string(NOT_REGULAR));
  std::error_code ec;
  if (fs::exists(dest, ec)) {
    if (fs::equivalent(src, dest, ec)) throw std::runtime_error("the destination is the source file itself");
    throw std::runtime_error("already exists in the destination, left as it is");
  }
  // The temporary takes the shared naming (".<stem>.<pid>.<n>.qorpart<ext>", shortened to fit the
  // folder's 255 bytes): a name of the destination's own length plus a tail would not fit beside a
  // long one, and a killed copy's leftover is known for its writer's and swept.
  platform::StagedFile staged;
  std::string error;
  if (!staged.open(dest, platform::TempNaming{".qorpart", true, true}, &error)) throw std::runtime_error(error);
  staged.close_descriptor();
  const fs::path tmp = staged.temporary();
  try {
    copy_bytes(src, tmp, dest);
    struct stat st {};
    if (::stat(src.c_str(), &st) == 0) {
      ::chmod(tmp.c_str(), st.st_mode & 07777);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
    }
    // A name taken meanwhile is not replaced: link, then drop the temporary.
    if (::link(tmp.c_str(), dest.c_str()) != 0) {
      const int err = errno;
      if (err == EEXIST) throw std::runtime_error("already exists in the destination, left as it is");
      // A file system without hard links: the rename is the next best, and there is no temporary left.
      fs::rename(tmp, dest);
    }
  } catch (...) {
    staged.discard();
    throw;
  }
  staged.discard();
}

void RaraViduzevApp::_copy_selected_to_folder() {
  std::vector<FileRef> chosen = _selected_infos();
  if (chosen.empty()) chosen = files;
  if (chosen.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "No Files", "-message",
               "Scan or select some files first."});
    return;
  }
  _export_manual_files(".", std::move(chosen));
}

void RaraViduzevApp::_export_manual_files(const std::string& parent, std::vector<FileRef> manual) {
  if (manual.empty())
    for (const FileRef& f : files)
      if (f->status == STATUS_MANUAL) manual.push_back(f);
  if (manual.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "No Files", "-message",
               "No files to copy.\n\nSelect files in the list first, or scan a folder."});
    return;
  }
  const std::string dest = root.call({"tk_chooseDirectory", "-parent", parent, "-title",
                                      "Destination for " + std::to_string(manual.size()) + " file(s)"});
  if (dest.empty()) return;
  const bool keep =
      root.call({"tk_messageBox", "-parent", parent, "-icon", "question", "-type", "yesno", "-title",
                 "Folder Structure", "-message",
                 "Keep folder structure?\n\nYes = recreate subfolders\nNo = flat copy"}) == "yes";
  std::set<std::string> used;
  if (!keep) {
    // Names already in the destination count as taken, so a flat copy never replaces a file there.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dest, ec))
      used.insert(e.path().filename().string());
  }
  std::vector<std::string> errs;
  std::size_t copied = 0;
  for (const FileRef& f : manual) {
    const fs::path src(f->path);
    try {
      fs::path target;
      if (keep) {
        const std::optional<fs::path> rel = safe_relative(f->rel_path);
        if (!rel) throw std::runtime_error("its relative path leaves the destination folder");
        target = fs::path(dest) / *rel;
      } else {
        std::string name = src.filename().string();
        for (int i = 1; used.count(name); ++i)
          name = src.stem().string() + "_" + std::to_string(i) + src.extension().string();
        used.insert(name);
        target = fs::path(dest) / name;
      }
      fs::create_directories(target.parent_path());
      copy_preserving(src, target);
      ++copied;
    } catch (const std::exception& e) {
      errs.push_back((f->rel_path.empty() ? src.filename().string() : f->rel_path) + ": " + e.what());
    }
  }
  std::string message = "Copied " + std::to_string(copied) + " file(s)";
  if (!errs.empty()) {
    message += "\n\nErrors:";
    for (const std::string& e : errs)
      message += "\n" + e;
  }
  // Nothing copied and every file refused is a failure, and the box says so by its title and icon.
  const bool failed = copied == 0 && !errs.empty();
  root.call({"tk_messageBox", "-parent", parent, "-icon", failed ? "error" : "info", "-type", "ok", "-title",
             failed ? "Copy failed" : "Done", "-message", message});
}

}  // namespace qorconvert
