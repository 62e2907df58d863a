// Finding the ffmpeg and ffprobe executables: copies of the delivered ones kept in the settings
// folder, a test run of each candidate, and our own PATH search, which never looks in the current
// folder.
//
// Threads: any thread; the functions block while copying and test-running.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace qorconvert {

// The file names an executable has on this system, the preferred one first ({"ffmpeg"} here).
std::vector<std::string> tool_names(std::string_view base);

// The suite's one PATH search (absolute entries only; see platform/paths.h).
using platform::find_on_path;

// Whether `program -version` ends with status 0 within `timeout` (a hanging one is killed).
bool passes_version_run(const std::string& program, std::chrono::milliseconds timeout);

// The text that starts a working executable of one of `names`: tried in order for each name, the
// copy in `settings_dir`, then the name found on `path_env`; each must pass its test run. When none
// does, the PATH search for the first name, untested; none when that finds nothing either.
std::optional<std::string> probe_tool(const std::vector<std::string>& names,
                                      const std::filesystem::path& settings_dir, std::string_view path_env,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

// What probe_tool will most likely give, without running anything: the copy in `settings_dir` when
// it is there, else the PATH search for the first name; none when neither is found.
std::optional<std::string> likely_tool(const std::vector<std::string>& names,
                                       const std::filesystem::path& settings_dir, std::string_view path_env);

// Copies each of `names` from `bundle_dir` into `settings_dir` when the copy is missing or differs
// from the delivered file in size or modification time. The copy goes through a temporary name and
// keeps the times and permission bits. Failures are ignored.
void ensure_tool_copies(const std::filesystem::path& bundle_dir, const std::filesystem::path& settings_dir,
                        const std::vector<std::string>& names);

}  // namespace qorconvert
