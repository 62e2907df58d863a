/*
 * Builds the path under cache_dir() and makes its folder, but not the file itself; an empty
 * `program` returns before anything is created.
 */
#include "platform/font_requests.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace platform {

std::string font_requests_file(std::string_view program) {
  if (program.empty()) return {};
  const std::filesystem::path dir = cache_dir() / "QOR Convert";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  return (dir / ("font-requests-" + std::string(program))).string();
}

}  // namespace platform
