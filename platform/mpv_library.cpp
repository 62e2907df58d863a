#include "platform/mpv_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

// The library's file names on this system, newest interface first.
constexpr const char* MPV_SONAMES[] = {"libmpv.so.2", "libmpv.so.1"};

template <class F>
bool resolve(void* lib, const char* name, F*& slot) {
  slot = reinterpret_cast<F*>(::dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace

std::vector<std::string> mpv_library_candidates(const std::filesystem::path& data_folder) {
  std::vector<std::string> out;
  if (!data_folder.empty()) {
    for (const char* name : MPV_SONAMES)
      out.push_back(std::filesystem::absolute(data_folder / name).string());
  }
  for (const char* name : MPV_SONAMES)
    out.emplace_back(name);
  return out;
}

std::optional<MpvApi> load_mpv_from(const std::vector<std::string>& candidates) {
  for (const std::string& file : candidates) {
    // A name with a slash is opened as that file; a bare soname goes through the loader's own search
    // (its cache and standard folders), never through PATH.
    void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    MpvApi api;
    api.library = lib;
    const bool ok = resolve(lib, "mpv_create", api.create) &&
                    resolve(lib, "mpv_initialize", api.initialize) &&
                    resolve(lib, "mpv_set_option_string", api.set_option_string) &&
                    resolve(lib, "mpv_set_property", api.set_property) &&
                    resolve(lib, "mpv_set_property_string", api.set_property_string) &&
                    resolve(lib, "mpv_get_property", api.get_property) &&
                    resolve(lib, "mpv_get_property_string", api.get_property_string) &&
                    resolve(lib, "mpv_command", api.command) && resolve(lib, "mpv_free", api.free) &&
                    resolve(lib, "mpv_terminate_destroy", api.terminate_destroy) &&
                    resolve(lib, "mpv_wait_event", api.wait_event) &&
                    resolve(lib, "mpv_set_wakeup_callback", api.set_wakeup_callback) &&
                    resolve(lib, "mpv_error_string", api.error_string);
    if (ok) return api;
    ::dlclose(lib);
  }
  return std::nullopt;
}

}  // namespace platform
