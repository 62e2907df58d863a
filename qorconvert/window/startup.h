// The converter's entry: the command line, the single-instance check, the process set-up, the root
// window and the application object, the event loop, and the crash path around all of it.
//
// Threads: the process's first thread, which becomes the UI thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qorconvert {

// Every argument after the program's name that does not begin with "-", in order and unchanged.
std::vector<std::string> argv_files(int argc, const char* const* argv);

// The crash log's time stamp: local time as 2025-03-14T09:26:53.589793, without the fraction when it
// is exactly zero.
std::string iso_timestamp(std::chrono::system_clock::time_point when);
// The crash log's content: the time stamp, a blank line, the report.
std::string crash_log_text(std::string_view timestamp, std::string_view report);
// The crash box's text: the report's last line, a blank line, "Full details:" and the log's path.
std::string crash_box_text(std::string_view report, const std::filesystem::path& log_path);
// The error report for an exception caught at the top: the start-up step it happened in, then a last
// line naming the error's kind and message.
std::string error_report(const std::exception& e, std::string_view step);

// Writes the crash log into `config_dir` (ignoring failures), the report to standard error, and shows
// the crash box when a display can be had (ignoring failures).
void crash_path(const std::string& report, const std::filesystem::path& config_dir);

// Records the high-performance GPU preference for `exe` under the current user; nothing for an
// interpreter named "python..." or an empty path. Never fails.
void prefer_high_performance_gpu_for(const std::filesystem::path& exe);
void _prefer_high_performance_gpu();

class RaraViduzevApp;

// What the program adds to the application object once it is built and before its event loop runs
// (the per-file dialogs, which sit above the window and so cannot be reached from it).
using AppComposer = std::function<void(RaraViduzevApp&)>;

// The whole program; returns its exit status.
int run_main(int argc, const char* const* argv, const AppComposer& compose = {});

}  // namespace qorconvert
