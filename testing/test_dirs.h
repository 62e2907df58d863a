// The folders of a test's own CMake directory: ctest passes them as QOR_TEST_SOURCE_DIR and
// QOR_TEST_BINARY_DIR, and a test program started by hand (a debugger, a sanitizer run) falls back on
// the folders it was built from, so a missing variable is never a null path.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace qor::test {

namespace detail {
inline std::filesystem::path env_or(const char* name, const char* built) {
  const char* value = std::getenv(name);
  return std::filesystem::path(value && *value ? value : built);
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
