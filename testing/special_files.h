// Things that are not regular files, put under the name of a file a tool reads and writes, for the
// tests that a reader never waits on them or reads them to their end, and that a writer never
// replaces them; and a guard that frees a reader held by a pipe, so that such a test ends. Tests only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace qor::test {

struct SpecialFile {
  const char* what;
  std::string reason;  // why the checked reader refuses it
  // Puts it under `file` (the folder `outside` holds what a link leads to) and gives the node that
  // must stay as it is: where the link leads, or `file` itself (which a setting aside moves whole).
  std::function<std::filesystem::path(const std::filesystem::path& file,
                                      const std::filesystem::path& outside)>
      make;
  bool moves = false;  // the node under the name is itself the special one
};

// A pipe, links to /dev/null and to a pipe, a folder, a loop of links, a 64 GB sparse file (refused
// as "it is larger than <limit_text>") and, for the superuser, a device node of the test's own and a
// link to one. Each `make` of a link or pipe needs `outside` to exist.
inline std::vector<SpecialFile> special_files(const std::string& limit_text) {
  namespace fs = std::filesystem;
  std::vector<SpecialFile> out = {
      {"a pipe", "it is a pipe, not a regular file",
       [](const fs::path& f, const fs::path&) { return ::mkfifo(f.c_str(), 0600) == 0 ? f : fs::path(); },
       true},
      {"a link to /dev/null", "it is a device, not a regular file",
       [](const fs::path& f, const fs::path&) {
         fs::create_symlink("/dev/null", f);
         return fs::path("/dev/null");
       }},
      {"a link to a pipe", "it is a pipe, not a regular file",
       [](const fs::path& f, const fs::path& outside) {
         const fs::path fifo = outside / (f.filename().string() + ".fifo");
         if (!fs::exists(fs::symlink_status(fifo))) ::mkfifo(fifo.c_str(), 0600);
         fs::create_symlink(fifo, f);
         return fifo;
       }},
      {"a folder", "it is a folder, not a regular file",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         return f;
       },
       true},
      {"a loop of links", "too many levels of symbolic links",
       [](const fs::path& f, const fs::path&) {
         fs::create_symlink(f.filename(), f);
         return f;
       },
       true},
      {"a 64 GB sparse file", "it is larger than " + limit_text,
       [](const fs::path& f, const fs::path&) {
         std::ofstream(f, std::ios::binary) << "{";
         fs::resize_file(f, std::uintmax_t{64} << 30);
         return f;
       },
       true},
  };
  if (::geteuid() == 0) {
    auto device = [](const fs::path& outside) {
      const fs::path node = outside / "null-device";
      if (!fs::exists(fs::symlink_status(node))) ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
      return node;
    };
    out.push_back({"a device node", "it is a device, not a regular file",
                   [](const fs::path& f, const fs::path&) {
                     return ::mknod(f.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? f : fs::path();
                   },
                   true});
    out.push_back({"a link to a device node", "it is a device, not a regular file",
                   [device](const fs::path& f, const fs::path& outside) {
                     const fs::path node = device(outside);
                     fs::create_symlink(node, f);
                     return node;
                   }});
  }
  return out;
}

// Runs `work` on the calling thread while a guard waits up to `limit`; past that, the guard opens each
// of `pipes` for writing, again and again until `work` ends, which frees a reader that waits on one.
// True when `work` ended within `limit`: nothing waited on a pipe.
inline bool ends_without_waiting(const std::function<void()>& work, const std::vector<std::filesystem::path>& pipes,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::atomic<bool> done{false};
  std::thread guard([&] {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done) {
      for (const std::filesystem::path& p : pipes)
        if (const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  work();
  const bool in_time = std::chrono::steady_clock::now() - started < limit;
  done = true;
  guard.join();
  return in_time;
}

// What lies at a name as stat(1) sees it, a link not followed: type, inode and device numbers.
inline std::string stat_line(const std::filesystem::path& p) {
  const platform::ProcessResult r = platform::run_process({{"stat", "-c", "%F %i %t:%T", p.string()}});
  return r.exit_code == 0 ? r.out : "<no file>";
}

}  // namespace qor::test
