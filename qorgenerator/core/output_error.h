// A file the generator writes, or the folder it goes into, that cannot be written: one line for the
// user that says why once ("Cannot write into "/media/out": Read-only file system."), where a
// std::system_error would add the system's words again after the line that already holds them.
// code() keeps the system's cause, so a full disk is told apart from other failures.
//
// Threads: any thread.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace qorgenerator {

class OutputError : public std::system_error {
 public:
  OutputError(int err, std::string line)
      : std::system_error(err ? err : EIO, std::generic_category()), line_(std::move(line)) {}
  const char* what() const noexcept override { return line_.c_str(); }

 private:
  std::string line_;
};

}  // namespace qorgenerator
