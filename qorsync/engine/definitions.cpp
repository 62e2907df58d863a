/*
 * Turns codes, sizes and times into display text and locates the settings file. The formatters
 * build on each other, _fmt taking its size text from human_size, and last_config puts its file
 * name under the folder _config_dir returns.
 */
#include "qorsync/engine/definitions.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/paths.h"

namespace qorsync {

const char* lookup(std::span<const CodeText> table, std::string_view code) {
  for (const CodeText& row : table) {
    if (code == row.code) return row.text;
  }
  return nullptr;
}

std::vector<std::string> default_excludes() {
  return {std::begin(DEFAULT_EXCLUDES), std::end(DEFAULT_EXCLUDES)};
}

std::string human_size(std::optional<std::int64_t> n) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(n.value_or(0));
  char buf[64];
  for (int i = 0; i < 5; ++i) {
    // The unit is chosen before rounding, so 1048575 bytes stop at 1023.999 KB and print as
    // "1024.0 KB". The i == 4 test makes TB take whatever is left, so buf is always filled.
    if (value < 1024 || i == 4) {
      std::snprintf(buf, sizeof buf, i == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[i]);
      break;
    }
    value /= 1024.0;
  }
  return buf;
}

std::string _fmt(const std::optional<FileStat>& stat) {
  if (!stat) return {};
  std::string when = "?";
  // Floor, unlike a plain cast, also rounds times before the epoch down: -0.5 becomes -1, not 0.
  double t = std::floor(stat->mtime);
  // Far outside what time_t and the calendar can hold, local time is not asked at all.
  if (std::isfinite(t) && std::fabs(t) < 1e15) {
    std::time_t secs = static_cast<std::time_t>(t);
    std::tm tm{};
    char buf[64];
    if (localtime_r(&secs, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) > 0) when = buf;
  }
  return human_size(stat->size) + " \u00b7 " + when;
}

std::string _config_dir() {
  std::filesystem::path dir = platform::appdata_dir() / "QOR Sync";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

const std::string& last_config() {
  // Initialised once even when threads race here; later calls neither recompute the path nor
  // recreate the folder.
  static const std::string path = (std::filesystem::path(_config_dir()) / "last.json").string();
  return path;
}

}  // namespace qorsync
