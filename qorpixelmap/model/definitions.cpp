#include "qorpixelmap/model/definitions.h"

#include <system_error>

#include "platform/paths.h"

namespace qorpixelmap {

namespace {

// A (key, label) table or the format rows as a map from each key to its label.
template <class Row, std::size_t N>
std::map<std::string, std::string> key_to_label(const std::array<Row, N>& table) {
  std::map<std::string, std::string> out;
  for (const Row& row : table)
    out.emplace(option_key(row), option_text(row));
  return out;
}

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? p : abs;
}

}  // namespace

ModulePaths compute_module_paths() {
  ModulePaths paths;
  // The installed build (which the compiled program always is) keeps its settings in the per-user
  // application-data folder, in the folder it shares with the converter.
  static_assert(IS_FROZEN);
  paths.CONFIG_DIR = platform::appdata_dir() / CONFIG_FOLDER_NAME;
  std::error_code ec;
  std::filesystem::create_directories(paths.CONFIG_DIR, ec);  // a folder we cannot make is no error here
  paths.STATE_FILE = paths.CONFIG_DIR / STATE_FILE_NAME;
  paths.DEFAULT_LOGO_PATH = (resolved(platform::program_dir()) / DEFAULT_LOGO_NAME).string();
  return paths;
}

const ModulePaths& module_paths() {
  static const ModulePaths paths = compute_module_paths();
  return paths;
}

const std::map<std::string, std::string>& PATTERN_LABEL() {
  static const auto map = key_to_label(PATTERN_MODES);
  return map;
}

const std::map<std::string, std::string>& AXIS_KEY_TO_LABEL() {
  static const auto map = [] {
    std::map<std::string, std::string> out;
    for (const auto& [label, key] : AXIS_LABEL_TO_KEY)
      out.emplace(key, label);
    return out;
  }();
  return map;
}

const std::map<std::string, std::string>& CODEC_LABEL() {
  static const auto map = key_to_label(CODEC_CHOICES);
  return map;
}

const ExportCodec* export_codec(std::string_view key) {
  for (const ExportCodec& c : CODEC_CHOICES)
    if (key == c.key) return &c;
  return nullptr;
}

std::string megabytes(std::uintmax_t bytes) {
  return std::to_string((bytes >> 20) + ((bytes & ((std::uintmax_t{1} << 20) - 1)) != 0));
}

const std::map<std::string, std::string>& CODEC_EXT() {
  static const auto map = [] {
    std::map<std::string, std::string> out;
    for (const ExportCodec& c : CODEC_CHOICES)
      out.emplace(c.key, c.ext);
    return out;
  }();
  return map;
}

}  // namespace qorpixelmap
