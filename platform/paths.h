// Per-user and program folders. All functions read the environment afresh on each call, never
// throw, and may be called from any thread (as long as no thread changes the environment meanwhile).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The roaming application-data folder: $APPDATA when set and not empty, else $XDG_CONFIG_HOME when
// set and not empty, else <home>/.config. Tests point APPDATA at a temporary folder.
std::filesystem::path appdata_dir();

// $HOME when set and not empty, else the home folder of the user's password entry, else "/".
std::filesystem::path home_dir();

// The per-user folder for caches: $XDG_CACHE_HOME when set to an absolute path, else <home>/.cache.
std::filesystem::path cache_dir();

// Removes what earlier versions of the programs kept in <cache_dir()>/QOR Convert and no version
// reads any more: their records of the fonts a first window asked for ("font-requests-<program>")
// and the temporaries those were written under ("font-requests-<program>.new-<pid>"). Only regular
// files go: a link, a folder, a pipe or a device under such a name stays, as does everything else in
// the folder; no folder is made. Quick (one read of that folder), for a program's start.
void remove_retired_cache_files();

// The running executable's absolute path, links resolved (/proc/self/exe); empty when unknown.
std::filesystem::path executable_path();

// The folder of the running executable (the program folder); empty when unknown.
std::filesystem::path program_dir();

// The absolute path of the first executable regular file called `name` in the folders of
// `path_env` (colon-separated, as $PATH). Empty entries, "." and other relative entries are
// skipped, so the current folder is never searched. A `name` with a '/' is not looked up. The one
// search every tool uses for its encoder executables.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_env);

// The compiled program always counts as the packed (installed) build.
constexpr bool is_packed_build() {
  return true;
}

}  // namespace platform
