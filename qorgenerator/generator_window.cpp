/*
 * Resolves the encoder path at construction, makes the panel's themed frame and carries the page
 * settings between the state file and sections_. Restoring loads the file, cleans each known
 * section and merges it into sections_; saving cleans sections_ again and writes it out. Stopping
 * the audio streams and polling for progress do nothing here.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "qorgenerator/generator_tab.h"

namespace qorgenerator {

std::string resolve_ffmpeg_path(const std::optional<std::string>& ffmpeg_path, const GeneratorHost* app) {
  if (ffmpeg_path && !ffmpeg_path->empty()) return *ffmpeg_path;
  if (app != nullptr) {
    std::string host = app->ffmpeg_path();
    if (!host.empty()) return host;
  }
  // An empty PATH entry is skipped, not read as the current folder: "/a::/b" tries /a/ffmpeg, then
  // /b/ffmpeg.
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) {
        const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / "ffmpeg";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
          return candidate.string();
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "ffmpeg";
}

QORGeneratorTab::QORGeneratorTab(tk::Interp& interp, std::string path, GeneratorHost* app,
                                 std::optional<std::string> ffmpeg_path)
    : interp_(interp),
      path_(std::move(path)),
      app_(app),
      ffmpeg_path_(resolve_ffmpeg_path(ffmpeg_path, app)),
      sections_(Json::object()) {
  interp_.call({"ttk::frame", path_, "-style", "QG.TFrame"});
  _restore_last_settings();
  interp_.after(
      120, [this] { _poll_progress(); }, path_);
}

QORGeneratorTab::~QORGeneratorTab() {
  // The frame may already have gone with its parent window, so it is looked up first. No exception
  // may leave a destructor.
  try {
    if (interp_.window_exists(path_)) interp_.call({"destroy", path_});
  } catch (...) {
  }
}

void QORGeneratorTab::_stop_clock_audio() {}

void QORGeneratorTab::_stop_avsync_audio() {}

void QORGeneratorTab::_poll_progress() {}

Json QORGeneratorTab::_collect_all_sections() {
  Json out = Json::object();
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = sections_.find(std::string(name));
    // Every known section appears in the result, as an empty object when nothing is kept for it.
    out[std::string(name)] = it != sections_.end() ? clean_section(which, *it) : Json::object();
  }
  return out;
}

void QORGeneratorTab::_apply_sections(const Json& sections) {
  for (const auto& [which, name] : SECTION_NAMES) {
    const auto it = sections.find(std::string(name));
    if (it == sections.end() || !it->is_object() || it->empty()) continue;
    const Json cleaned = clean_section(which, *it);
    // The merge goes key by key: a setting the incoming section lacks keeps its earlier value, and
    // a section that is empty or no object changes nothing.
    Json& kept = sections_[std::string(name)];
    if (!kept.is_object()) kept = Json::object();
    for (const auto& [key, value] : cleaned.items())
      kept[key] = value;
  }
}

void QORGeneratorTab::_restore_last_settings() {
  try {
    const Json state = load_generator_state();
    if (!state.empty()) _apply_sections(state);
  } catch (...) {
    // The window always opens, with the built-in defaults.
  }
}

void QORGeneratorTab::_autosave_state() {
  try {
    save_generator_state(_collect_all_sections());
  } catch (...) {
  }
}

}  // namespace qorgenerator
