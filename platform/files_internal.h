// The steps under platform/files.h's writers that the start-file unit's copies of unusable files
// (platform/start_files.cpp) are made of as well, so that both go through the same system calls (the
// platform::testing::FileOps seam) and name their temporaries alike. Not for use outside platform/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform::detail {

// The system calls in use: the real ones, or those a test installed (testing::ScopedFileOps).
const testing::FileOps& ops();
// Sets `*error` (when given) to "<what> '<path>': <the system's text for err>".
void set_error(std::string* error, const std::string& what, const std::filesystem::path& path, int err);
// Writes all of `data` to `fd`, short writes and EINTR taken up again; false with `err` set.
bool write_all(int fd, std::string_view data, int& err);
// fsync, taken up again after EINTR; the system call's result.
int fsync_retry(int fd);
// Flushes the folder `dir` itself, so that a rename in it lasts; failures are ignored.
void sync_folder(const std::filesystem::path& dir);

// The fixed parts of the temporaries of the file `real` under `naming`: what comes before the
// writer's "<pid>.<n>" and what comes after it. Empty head when no name of 255 bytes can be had.
struct TempParts {
  std::string head, tail;
};
TempParts temp_parts(const std::filesystem::path& real, const TempNaming& naming);

}  // namespace platform::detail
