// Our own layer for the desktop-shell, power and registry services that the tools expect of Windows.
// Here they are recorded no-ops (DPI awareness, taskbar identity, keep-awake), a small per-user file
// (the registry) and a read of the display adapters from the kernel or lspci.
//
// Threads: every function may be called from any thread; none throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// ---- DPI awareness -------------------------------------------------------------------------------
// Makes the process per-monitor DPI aware. X11 has no such switch; the call succeeds like the first
// method that exists, and is recorded. Call before the first window.
bool enable_process_dpi_awareness();
bool process_dpi_awareness_enabled();  // whether enable_process_dpi_awareness() ran

// ---- Taskbar identity ----------------------------------------------------------------------------
// Sets the identity that groups the program's windows in the taskbar. Recorded; always succeeds.
bool set_app_user_model_id(std::string_view id);
std::string app_user_model_id();  // the last value set; empty when never set

// ---- Keeping the system awake --------------------------------------------------------------------
inline constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr std::uint32_t ES_DISPLAY_REQUIRED = 0x00000002u;
// Records `flags` as the execution state and returns the previous one (ES_CONTINUOUS before any call).
std::uint32_t set_thread_execution_state(std::uint32_t flags);
std::uint32_t thread_execution_state();  // the last flags set

// ---- Registry ------------------------------------------------------------------------------------
// Keys and values live in one JSON file per user, registry_file(), written atomically. Key paths and
// value names compare without regard to ASCII case, as the registry's do, and keep the case they were
// created with.
namespace registry {

enum class Hive { current_user };

// A value: REG_SZ text (UTF-8), a REG_DWORD number or REG_BINARY bytes.
using Value = std::variant<std::string, std::uint32_t, std::vector<std::uint8_t>>;

// <appdata_dir()>/QOR Convert/registry.json
std::filesystem::path registry_file();

// An open key. Each read looks at the file anew; each write is a read-modify-write of the whole file
// under a process-wide lock. An unreadable file is moved aside to .bad before the first write.
class Key {
 public:
  // Opens the key, creating it (and the file) when missing. nullopt with `error` when that fails.
  static std::optional<Key> create(Hive hive, std::string_view path, std::string* error = nullptr);

  // The value's type and data; nullopt when it does not exist or cannot be read.
  std::optional<Value> query(std::string_view name, std::string* error = nullptr) const;
  bool set(std::string_view name, const Value& value, std::string* error = nullptr);
  bool set_string(std::string_view name, std::string_view text, std::string* error = nullptr) {
    return set(name, Value{std::string(text)}, error);
  }
  // Closing is a no-op here; kept for callers written against open/close pairs.
  void close() {}

  const std::string& path() const { return path_; }

 private:
  explicit Key(std::string path) : path_(std::move(path)) {}
  std::string path_;  // "HKEY_CURRENT_USER\<path>" as first created
};

}  // namespace registry

// ---- Display adapters ----------------------------------------------------------------------------
// The names of the display adapters, in the system's order: from `lspci -mm` (display classes) when it
// runs within `timeout`, else from /sys/class/drm/card*/device. Empty when nothing can be learnt.
std::vector<std::string> display_adapter_names(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The pieces of the above, for tests: the adapter names in `lspci -mm` output, and the names built
// from a drm class folder (card*/device/vendor and device, with a small vendor-name map).
std::vector<std::string> parse_lspci_mm(std::string_view output);
std::vector<std::string> drm_adapter_names(const std::filesystem::path& drm_class_dir);

}  // namespace platform
