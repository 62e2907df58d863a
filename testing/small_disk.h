// A small disk for one test: a tmpfs of a chosen size mounted on a folder of the test's (read-only
// when asked), in a mount namespace of the calling thread's own, so that neither the machine nor the
// other tests see it.
// Threads and child processes that the calling thread starts afterwards inherit the namespace: an
// encoder or a copy writing there meets a full disk for real (ENOSPC from the kernel, not from a
// seam of ours).
//
// Make it before the test starts any thread or child process (a window's workers, a batch, a probe):
// threads made earlier keep seeing the folder as it was, and so does the one thread that starts
// every child process of the program (platform/process.cpp), which the first child starts. The disk
// checks that a child sees it and is not ready otherwise, so a misplaced one fails loudly. As root (CI) the namespace is the process's own; as any
// other user it needs a user namespace, which can only be had while the process has one thread, and
// otherwise the disk is not ready and says why (the test skips with QOR_SMALL_DISK_OR_SKIP).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace qor::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` (rounded up to whole pages by the kernel) on `at`, which is made when
  // missing.
  SmallDisk(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    if (!own_namespace()) return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_not_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
      return;
    }
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      why_not_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    // A child must meet the disk too: it is started by the program's spawner thread.
    const std::filesystem::path marker = at_ / ".small-disk";
    std::ofstream(marker).flush();
    platform::ProcessSpec spec;
    spec.argv = {"test", "-e", marker.string()};
    const platform::ProcessResult seen = platform::run_process(spec);
    std::filesystem::remove(marker, ec);
    if (seen.exit_code != 0) {
      why_not_ = "a child process cannot see the disk: a child was started before it was made";
      ::umount2(at_.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return mounted_; }
  // Remounts the disk read-only: every write there meets "Read-only file system" (EROFS) from the
  // kernel, whoever makes it, the superuser too. False when the kernel refuses the remount.
  bool make_read_only() const {
    return mounted_ && ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }

  // Fills the disk with one file ("filler" unless named) until the kernel refuses a byte, then gives
  // back `leave` bytes by shortening it: a later write of more than that meets a full disk. Returns
  // the bytes the filler holds.
  std::size_t fill(std::size_t leave = 0, const std::string& name = "filler") const {
    const std::filesystem::path file = at_ / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    static const char block[4096] = {};
    std::size_t total = 0;
    for (std::size_t step = sizeof block; step > 0;) {
      const ssize_t n = ::write(fd, block, step);
      if (n > 0) {
        total += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        step /= 2;  // the last page may take less than a block
      }
    }
    const std::size_t kept = total > leave ? total - leave : 0;
    if (::ftruncate(fd, static_cast<off_t>(kept)) != 0) {
    }
    ::close(fd);
    return kept;
  }

 private:
  bool own_namespace() {
    if (::unshare(CLONE_NEWNS) == 0) return true;
    const int first = errno;
    // Not root: a user namespace of our own maps us to its root, which may mount a tmpfs.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why_not_ = std::string("no mount namespace to be had: ") + std::strerror(first) + ", then " +
                 std::strerror(errno);
      return false;
    }
    auto write = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      return static_cast<bool>(out.flush());
    };
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      why_not_ = "cannot map this user into its own namespace";
      return false;
    }
    return true;
  }

  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace qor::test

// Declares `var` as a SmallDisk on `at` of `bytes`, or skips the test with the reason it cannot be had.
#define QOR_SMALL_DISK_OR_SKIP(var, at, bytes)   \
  ::qor::test::SmallDisk var((at), (bytes));      \
  if (!var.ready()) GTEST_SKIP() << var.why_not()
