// Per-user and program folders. All functions read the environment afresh on each call, never
// throw, and may be called from any thread (as long as no thread changes the environment meanwhile).
#pragma once

#include <filesystem>

namespace platform {

// The roaming application-data folder: $APPDATA when set and not empty, else $XDG_CONFIG_HOME when
// set and not empty, else <home>/.config. Tests point APPDATA at a temporary folder.
std::filesystem::path appdata_dir();

// $HOME when set and not empty, else the home folder of the user's password entry, else "/".
std::filesystem::path home_dir();

// The running executable's absolute path, links resolved (/proc/self/exe); empty when unknown.
std::filesystem::path executable_path();

// The folder of the running executable (the program folder); empty when unknown.
std::filesystem::path program_dir();

// The compiled program always counts as the packed (installed) build.
constexpr bool is_packed_build() {
  return true;
}

}  // namespace platform
