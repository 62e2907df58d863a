/*
 * Looks up rows in the constant tables of the header by linear search, probes once for the audio
 * library and builds the settings and logo paths. The plain searches report a miss as an empty
 * optional or a null pointer, and the throwing lookups are built on them.
 */
#include "qorgenerator/core/definitions.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"

namespace qorgenerator {

// The comparison is exact: 23.976 finds its key, but the true rate 24000.0 / 1001.0 (about
// 23.97602) finds none.
std::optional<FpsKey> fps_key_from_value(double value) {
  for (const FrameRate& rate : FRAME_RATES) {
    if (rate.nominal == value) return rate.key;
  }
  return std::nullopt;
}

template <class T>
const T& FpsTable<T>::at(double key) const {
  std::optional<FpsKey> found = fps_key_from_value(key);
  if (!found) {
    char text[64];
    std::snprintf(text, sizeof text, "no frame rate %g", key);
    throw std::out_of_range(text);
  }
  return (*this)[*found];
}

// `at` is defined in this file, so a table of another value type needs its own instantiation here
// to link.
template struct FpsTable<double>;
template struct FpsTable<int>;

std::optional<std::string_view> pattern_label(std::string_view id) {
  for (const Label& entry : PATTERN_LABELS) {
    if (entry.first == id) return entry.second;
  }
  return std::nullopt;
}

// Matching is case-sensitive: "minutes" gives 60.0, "Minutes" falls through to 1.0.
double time_unit_seconds(std::string_view unit) {
  for (const auto& [name, factor] : TIME_UNIT_SECONDS_MULT) {
    if (name == unit) return factor;
  }
  return 1.0;
}

// The pointer leads into the constant CODECS table, so it stays valid and the caller must not free
// it.
const CodecInfo* codec_info(std::string_view key) {
  for (const CodecInfo& codec : CODECS) {
    if (codec.key == key) return &codec;
  }
  return nullptr;
}

namespace {
const CodecInfo& codec_or_throw(std::string_view key) {
  const CodecInfo* codec = codec_info(key);
  if (codec == nullptr) throw std::out_of_range("unknown codec key '" + std::string(key) + "'");
  return *codec;
}
}  // namespace

std::string_view CODEC_LABEL(std::string_view key) {
  return codec_or_throw(key).label;
}
std::string_view CODEC_EXT(std::string_view key) {
  return codec_or_throw(key).ext;
}
// Unlike the label and extension lookups, an unknown key gives false here and does not throw.
bool CODEC_ALPHA_CAPABLE(std::string_view key) {
  const CodecInfo* codec = codec_info(key);
  return codec != nullptr && codec->alpha_capable;
}

bool AUDIO_OUTPUT_AVAILABLE() {
  // The static keeps the first answer for the whole run, so a library installed later is noticed
  // only after a restart.
  static const bool available = [] {
    for (const char* name : {"libportaudio.so.2", "libportaudio.so"}) {
      if (void* lib = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
        const bool complete =
            ::dlsym(lib, "Pa_Initialize") != nullptr && ::dlsym(lib, "Pa_OpenStream") != nullptr;
        ::dlclose(lib);
        // PortAudio sets itself up when the first stream opens (MonoOutputStream).
        if (complete) return true;
      }
    }
    return false;
  }();
  return available;
}

std::filesystem::path CONFIG_DIR() {
  return platform::appdata_dir() / "QOR Convert";
}
std::filesystem::path PRESETS_FILE() {
  return CONFIG_DIR() / "qorgenerator_presets.json";
}
std::filesystem::path STATE_FILE() {
  return CONFIG_DIR() / "qorgenerator_state.json";
}
std::string DEFAULT_LOGO_PATH() {
  std::filesystem::path dir = platform::program_dir();
  std::error_code ignored;
  // With the error_code overloads a failing file system call yields an empty path and no
  // exception.
  if (dir.empty()) dir = std::filesystem::current_path(ignored);
  return std::filesystem::absolute(dir / "qorconvert.png", ignored).string();
}

void ensure_config_dir() {
  std::error_code ignored;
  std::filesystem::create_directories(CONFIG_DIR(), ignored);
}

}  // namespace qorgenerator
