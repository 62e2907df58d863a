// libmpv opened at run time: the converter's players and the generator's sync checker need it only
// when they show a video, and a program that never does so never loads it.
//
// Threads: any thread. Nothing here is cached; each tool keeps the library it loaded for the
// process (the converter's _load_mpv, the generator's). The header needs no libmpv header: the
// entry points are declared with libmpv's opaque handle types and plain ints for its enums.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct mpv_handle;
struct mpv_event;

namespace platform {

// The libmpv entry points the tools call, resolved from the loaded library. `format` arguments take
// libmpv's mpv_format values.
struct MpvApi {
  void* library = nullptr;  // the dlopen handle; never closed once loaded
  mpv_handle* (*create)() = nullptr;
  int (*initialize)(mpv_handle*) = nullptr;
  int (*set_option_string)(mpv_handle*, const char*, const char*) = nullptr;
  int (*set_property)(mpv_handle*, const char*, int format, void* data) = nullptr;
  int (*set_property_string)(mpv_handle*, const char*, const char*) = nullptr;
  int (*get_property)(mpv_handle*, const char*, int format, void* data) = nullptr;
  char* (*get_property_string)(mpv_handle*, const char*) = nullptr;
  int (*command)(mpv_handle*, const char**) = nullptr;
  void (*free)(void*) = nullptr;
  void (*terminate_destroy)(mpv_handle*) = nullptr;
  mpv_event* (*wait_event)(mpv_handle*, double) = nullptr;
  void (*set_wakeup_callback)(mpv_handle*, void (*)(void*), void*) = nullptr;
  const char* (*error_string)(int) = nullptr;
};

// The library files tried, in order: each of libmpv's names (newest interface first) in the data
// folder by absolute path, then each name by soname (the dynamic loader's own search, which does
// not use PATH). An empty data folder gives the sonames alone.
std::vector<std::string> mpv_library_candidates(const std::filesystem::path& data_folder);
// Loads the first candidate that loads and has every entry point; none when none does (a
// candidate that loads without them is closed again). Not cached.
std::optional<MpvApi> load_mpv_from(const std::vector<std::string>& candidates);

}  // namespace platform
