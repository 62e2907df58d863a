// The folders of a test's own CMake directory: ctest passes them as QOR_TEST_SOURCE_DIR and
// QOR_TEST_BINARY_DIR, and a test program started by hand (a debugger, a sanitizer run) falls back on
// the folders it was built from, so a missing variable is never a null path. A folder that does not
// exist (a variable set by hand to the wrong place, a build folder moved) is never walked as if it
// were there: the call throws, and the test fails saying which variable names what.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qor::test {

namespace detail {
inline std::filesystem::path env_or(const char* name, const char* built) {
  const char* value = std::getenv(name);
  const bool from_env = value && *value;
  std::filesystem::path dir(from_env ? value : built);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw std::runtime_error(std::string(from_env ? name : "the folder this test was built from") + " names " +
                             dir.string() + ", which is not a folder here");
  return dir;
}
}  // namespace detail

// The test's source folder (where its fixtures and reference scripts live).
inline std::filesystem::path source_dir() {
  return detail::env_or("QOR_TEST_SOURCE_DIR", QOR_TEST_SOURCE_DIR_BUILT);
}
// The test's build folder (where the programs it starts were linked).
inline std::filesystem::path binary_dir() {
  return detail::env_or("QOR_TEST_BINARY_DIR", QOR_TEST_BINARY_DIR_BUILT);
}

}  // namespace qor::test
