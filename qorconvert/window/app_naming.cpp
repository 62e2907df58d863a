// Output naming and the output record kept beside the scanned source.
#include <filesystem>
#include <system_error>

#include "platform/start_files.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/window/app.h"

namespace qorconvert {

namespace fs = std::filesystem;

// Answers where a file's output goes and keeps the record of outputs in the scanned source folder.
// The naming methods read the window's variables afresh through _naming_settings, so a changed
// folder, codec or key mode counts from the next call. The record methods first ask
// _manifest_root, which gives nothing for a quick list. Outputs found in place are marked on the
// shared file records, and _manifest_save then writes these out.
NamingSettings RaraViduzevApp::_naming_settings() const {
  return NamingSettings{output_var.get(), codec_var.get(), key_mode_var.get()};
}

fs::path RaraViduzevApp::_out_path_for(const FileInfo& info,
                                       const std::optional<fs::path>& output_root) const {
  // Unqualified, the name would find this member, which hides the free function.
  return qorconvert::_out_path_for(info, _naming_settings(), output_root);
}

std::string RaraViduzevApp::_out_stem(const FileInfo& info, std::string_view default_stem) const {
  return qorconvert::_out_stem(info, default_stem, _naming_settings());
}

std::string RaraViduzevApp::_out_ext(const FileInfo& info) const {
  return qorconvert::_out_ext(info, _naming_settings());
}

std::optional<fs::path> RaraViduzevApp::_output_root() const {
  return output_root_of(_naming_settings());
}

void RaraViduzevApp::_dedupe_quick_outputs() {
  if (!quick_mode) return;
  dedupe_quick_outputs(files, _naming_settings());
}

void RaraViduzevApp::_refresh_quick_status() {
  // Read once, so that one pass judges every row by the same settings.
  const NamingSettings s = _naming_settings();
  const auto exists = [](const fs::path& p) {
    std::error_code ec;
    // With the error code a path that cannot be looked at counts as absent instead of throwing.
    return fs::exists(p, ec);
  };
  for (const FileRef& f : files) {
    // No answer leaves the row's status alone.
    const std::optional<std::string> status = quick_status_for(*f, s, exists);
    if (status && *status != f->status) _tree_update(*f, *status);
  }
}

std::optional<fs::path> RaraViduzevApp::_manifest_root() const {
  // The folder is the one scanned, not the text in source_var, which may have been edited since.
  if (quick_mode || !source_root || source_root->empty()) return std::nullopt;
  return fs::path(*source_root);
}

OutputManifest RaraViduzevApp::_manifest_load(const fs::path& output_root) {
  return read_manifest(output_root);
}

// An empty result means that no output name can be given, for want of a root or because naming
// threw; callers must test for it.
std::string RaraViduzevApp::_manifest_out_str(const FileInfo& info,
                                              const std::optional<fs::path>& output_root) const {
  const std::optional<fs::path> root = output_root ? output_root : _output_root();
  if (!root) return {};
  try {
    return manifest_out_str(_out_path_for(info, root), *root);
  } catch (const std::exception&) {
    return {};
  }
}

// Returns text only for a failed write: nullopt stands both for a record written and for none to
// keep.
std::optional<std::string> RaraViduzevApp::_write_manifest() {
  // Only a scanned source folder that still exists has a record to keep.
  const std::optional<fs::path> folder = _manifest_root();
  if (!folder) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::nullopt;
  std::string error;
  if (save_manifest(*folder, files, _removed, &error)) return std::nullopt;
  return platform::save_failure_notice(manifest_path(*folder), error);
}

void RaraViduzevApp::_manifest_save() {
  const std::optional<std::string> failed = _write_manifest();
  // Written, the record holds every entry the window knew of.
  if (!failed) _record_owed = false;
  // Empty text on success ends an earlier failure notice.
  _note_save_failure(record_save_failure_, failed.value_or(""));
}

// Relies on statuses already refreshed against the current naming.
void RaraViduzevApp::_record_standing_outputs() {
  if (!_manifest_root()) return;
  bool any = false;
  for (const FileRef& f : files) {
    // Skipped, and not by hand: its own output is there (the status refresh looked).
    if (f->status != STATUS_SKIPPED || f->_user_skipped) continue;
    const std::string out = _manifest_out_str(*f);
    // An output already recorded under this path keeps its codec and short marks; only a different
    // path resets them below.
    if (out.empty() || out == f->_recorded_out) continue;
    // Found in place, it tells nothing of the codec it was written with, nor of its length.
    f->_recorded_out = out;
    f->_recorded_codec.clear();
    f->_recorded_short.clear();
    any = true;
  }
  // One write serves the whole pass, and an unchanged list costs none.
  if (any) _manifest_save();
}

bool RaraViduzevApp::_manifest_clear_removed(const std::string& key) {
  const std::optional<fs::path> folder = _manifest_root();
  // With no record there is no mark to clear, which counts as success.
  if (!folder) return true;
  return clear_manifest_mark(*folder, key);
}

}  // namespace qorconvert
