// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace qorpixelmap::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers in the name keep tests that run at the same time apart.
    path_ = std::filesystem::temp_directory_path() /
            ("qorpixelmap_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the folder; they are given back so that it can
    // be emptied. Both calls report through `ec`, since an exception leaving a destructor would
    // end the process.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qorpixelmap::testing
