// The pixel-map tool's state file: the project being edited and the choices the tool remembers
// between starts (the last pixelmap logo, the export codec, folder and mode).
//
// Threads: any thread; the functions touch only the file and the record they are given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "qorpixelmap/model/model.h"

namespace qorpixelmap {

// What the state file holds, read or to be written.
struct PixelmapToolState {
  Project project;
  std::string last_pm_logo_path;
  std::string last_pm_logo_mode = "default";
  std::string last_export_codec = "png";
  std::string last_export_dir;
  std::string last_export_mode = "folder";
};

// Reads `path`: a missing file or one whose project has no canvases gives the defaults (the default
// project); a file that cannot be read as the state (not UTF-8 JSON, a byte-order mark, not an object,
// a project the model cannot read) gives the defaults too and is first moved aside to "<name>.bad", so
// the next save cannot destroy it. Only a regular file within the start files' limit is read
// (platform::kStartFileLimit, or the project limit when that is lower): a pipe, a device, a folder, a
// loop of links or a larger file is set aside the same way, never waited on or read.
// A file that reads but holds a choice or a setting of the project of the wrong kind (which the read
// replaces by its default and the next save drops: values::WrongKindWatch) is copied beside as it is
// read (platform::keep_start_copy) and read as it is. What is set aside or copied is
// noted for tool_state_notice_lines. Never throws.
PixelmapToolState read_tool_state(const std::filesystem::path& path, bool* moved_aside = nullptr);
// The lines that tell that the state file `path` was set aside as the tool started ("... could not
// be read (...); it was kept as ... and the defaults are in use"); each told once.
std::vector<std::string> tool_state_notice_lines(const std::filesystem::path& path);
// The file text: indent 2, ASCII-only, keys in their fixed order.
std::string tool_state_text(const PixelmapToolState& state);
// Replaces `path` (platform::replace_start_file); false (the old file intact, `error` set) on
// failure, for a damaged file that read_tool_state could not set aside or copy and that cannot be
// kept now either, and for a state too large to be read back.
bool write_tool_state(const std::filesystem::path& path, const PixelmapToolState& state,
                      std::string* error = nullptr);

}  // namespace qorpixelmap
