#include "qorpixelmap/model/tool_state.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/start_files.h"
#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/model/model_values.h"
#include "text/json.h"

namespace qorpixelmap {

namespace {

std::string text_or_empty(const Json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The size past which the state is neither read nor written: a start file's, as the other tools'
// (or a project's, when that is lower).
std::uintmax_t state_file_limit() {
  return std::min(platform::kStartFileLimit, testing::project_file_limit);
}

}  // namespace

PixelmapToolState read_tool_state(const std::filesystem::path& path, bool* moved_aside) {
  if (moved_aside) *moved_aside = false;
  PixelmapToolState defaults;
  defaults.project = Project::default_project();
  // Only a regular file within the limit is read: a pipe, a device, a folder or a larger file under
  // the name is refused at once, never waited on or read to its end, and set aside below.
  const platform::StartFileRead read = platform::read_start_file(path, state_file_limit());
  if (!read.present) return defaults;
  PixelmapToolState st;
  std::string reason = read.reason;
  bool damaged = true;
  try {
    if (read.data) {
      const auto data = text::json_loads(*read.data);
      reason = !data ? "not valid JSON" : "not a JSON object";
      if (data && data->is_object()) {
        reason = "not a project the tool can read";
        const auto p = data->find("project");
        values::WrongKindWatch watch;
        st.project = Project::from_dict(p != data->end() ? *p : *data);
        damaged = false;
        st.last_pm_logo_path = text_or_empty(*data, "last_pm_logo_path");
        const std::string mode = text_or_empty(*data, "last_pm_logo_mode");
        st.last_pm_logo_mode = mode == "custom" ? "custom" : "default";
        const std::string codec = text_or_empty(*data, "last_export_codec");
        st.last_export_codec = codec.empty() ? "png" : codec;
        st.last_export_dir = text_or_empty(*data, "last_export_dir");
        const std::string emode = text_or_empty(*data, "last_export_mode");
        st.last_export_mode = emode == "auto" ? "auto" : "folder";
        // A choice stored as anything but text is dropped here, and by the next save with it, as is
        // a mode holding a NUL (no mode does), and a setting of the project read as its default for
        // a value of the wrong kind: the file as it was is kept beside first, and the window tells
        // it. (Null, as no choice made, reads as the empty text it is written back as.)
        using Kind = values::WrongKindWatch::Kind;
        const std::pair<const char*, Kind> choices[] = {{"last_pm_logo_path", Kind::text},
                                                        {"last_pm_logo_mode", Kind::choice},
                                                        {"last_export_codec", Kind::text},
                                                        {"last_export_dir", Kind::text},
                                                        {"last_export_mode", Kind::choice}};
        for (const auto& [key, kind] : choices)
          if (const auto it = data->find(key); it != data->end())
            values::WrongKindWatch::check(*it, kind, key);
        if (const std::optional<std::string>& wrong_kind = watch.first())
          platform::keep_start_copy(path, *read.data, platform::unusable_value(*wrong_kind));
      }
    }
  } catch (const std::exception&) {
    damaged = true;
  }
  if (damaged) {
    // Kept aside, so the next save does not destroy the only copy of the work it held, and noted
    // for the window to tell.
    const std::optional<platform::SetAside> aside = platform::set_aside_start_file(path, reason);
    if (moved_aside) *moved_aside = aside && !aside->kept_as.empty();
    return defaults;
  }
  if (st.project.canvases.empty()) return defaults;
  return st;
}

std::vector<std::string> tool_state_notice_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  for (const platform::SetAside& s : platform::take_set_aside({path}))
    lines.push_back(platform::set_aside_notice(s));
  return lines;
}

std::string tool_state_text(const PixelmapToolState& state) {
  Json record = Json::object();
  record["project"] = state.project.to_dict();
  record["last_pm_logo_path"] = state.last_pm_logo_path;
  record["last_pm_logo_mode"] = state.last_pm_logo_mode;
  record["last_export_codec"] = state.last_export_codec;
  record["last_export_dir"] = state.last_export_dir;
  record["last_export_mode"] = state.last_export_mode;
  return text::json_dumps(record, text::JsonFormat::indented(2, true));
}

bool write_tool_state(const std::filesystem::path& path, const PixelmapToolState& state, std::string* error) {
  try {
    // A state the next start would refuse to read is not written: the last one that can be read
    // stays.
    const std::string text = tool_state_text(state);
    if (text.size() > state_file_limit()) {
      if (error)
        *error = "it would be " + megabytes(text.size()) + " MB, more than the tool reads back (" +
                 std::to_string(state_file_limit() >> 20) + " MB)";
      return false;
    }
    // Nor over what the start could not use, until it is kept.
    return platform::replace_start_file(path, text, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace qorpixelmap
