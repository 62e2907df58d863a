/*
 * Builds output paths from a record's overrides, its quick-convert fields and the global settings.
 * _out_path_for picks the folder and takes the name from _out_stem and _out_ext; the codec check,
 * the numbering and the quick status all call it, so a change to its rules reaches them too. Paths
 * are compared through output_key. State lives in the records, and dedupe_quick_outputs is the one
 * function here that writes to them: its quick_rel feeds later path lookups, so it has to run
 * before quick_status_for for the status to concern the numbered name.
 */
#include "qorconvert/media/naming.h"

#include <ctime>
#include <set>
#include <system_error>

#include "qorconvert/core/definitions.h"
#include "text/case.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

std::string value_or_empty(const std::optional<std::string>& v) {
  return v ? *v : std::string();
}

std::string stripped(std::string_view s) {
  return std::string(text::strip(s));
}

// Joins a relative path's parent and a file name below `root` as the path library would, leaving
// out the "." of a path that has no folder.
fs::path join_below(const fs::path& root, const fs::path& rel_parent, const std::string& file_name) {
  fs::path out = root;
  // An empty part comes from a trailing slash, and appending it would add a separator.
  for (const fs::path& part : rel_parent)
    if (part != "." && !part.empty()) out /= part;
  out /= file_name;
  return out;
}

fs::path without_dot_root(const fs::path& p) {
  // "./sub/a.mov" is written "sub/a.mov", as the path library of the stored records does.
  fs::path out;
  for (const fs::path& part : p)
    if (part != ".") out /= part;
  return out;
}

}  // namespace

std::string date_stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // Eight digits and the closing NUL fit.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

std::string name_suffix(std::string_view name) {
  const std::size_t i = name.rfind('.');
  if (i == std::string_view::npos || i == 0 || i + 1 == name.size()) return {};
  return std::string(name.substr(i));
}

std::string name_stem(std::string_view name) {
  const std::string suffix = name_suffix(name);
  return std::string(name.substr(0, name.size() - suffix.size()));
}

// Characters are dropped, not replaced: "a:b?" gives "ab". A text made up only of such characters
// gives an empty string, which _out_stem treats as no rename.
std::string _safe_name(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos) out += c;
  out = stripped(out);
  while (!out.empty() && out.back() == '.')
    out.pop_back();
  return out;
}

std::string effective_key_mode(const FileInfo& info, const NamingSettings& s) {
  const std::string own = value_or_empty(info.overrides.key_mode);
  if (own == "off" || own == "key" || own == "both") return own;
  return s.key_mode;
}

// Each override is cleaned by itself, while the default stem goes in as it is. With out_stem
// "take: 1", out_dedup "_2", key mode "key" and out_suffix "_v3" the result is "take 1_2_key_v3".
std::string _out_stem(const FileInfo& info, std::string_view default_stem, const NamingSettings& s) {
  const FileOverrides& o = info.overrides;
  std::string base = _safe_name(value_or_empty(o.out_stem));
  if (base.empty()) base = std::string(default_stem);
  base += _safe_name(value_or_empty(o.out_dedup));
  if (effective_key_mode(info, s) == "key") base += "_key";
  base += _safe_name(value_or_empty(o.out_suffix));
  return base;
}

std::string naming_codec(const FileInfo& info, const NamingSettings& s) {
  const std::string own = value_or_empty(info.overrides.codec);
  return own.empty() ? s.codec : own;
}

bool knows_output_codecs(const FileInfo& info) {
  return !info._out_codecs.empty() || !info._recorded_codec.empty();
}

bool is_recorded_output(const FileInfo& info, const NamingSettings& s, const fs::path& out) {
  if (info._recorded_out.empty()) return false;
  fs::path recorded(info._recorded_out);
  // A relative record can't be placed while the OUTPUT field is blank, so it then matches nothing.
  if (!recorded.is_absolute()) {
    const std::optional<fs::path> root = output_root_of(s);
    if (!root) return false;
    recorded = *root / recorded;
  }
  // output_key only lowers case, so both sides are normalized first; otherwise "a/./b.mov" and
  // "a/b.mov" would differ.
  return output_key(recorded.lexically_normal()) == output_key(out.lexically_normal());
}

bool output_is_for_codec(const FileInfo& info, const NamingSettings& s) {
  if (!knows_output_codecs(info)) return true;
  const fs::path out = _out_path_for(info, s);
  // An entry for this exact path decides alone; the recorded codec is consulted only when there is
  // none.
  if (const auto it = info._out_codecs.find(output_key(out)); it != info._out_codecs.end())
    return it->second == naming_codec(info, s);
  if (!info._recorded_codec.empty() && is_recorded_output(info, s, out))
    return info._recorded_codec == naming_codec(info, s);
  return true;
}

std::string _out_ext(const FileInfo& info, const NamingSettings& s) {
  return _codec_container(naming_codec(info, s));
}

std::optional<fs::path> output_root_of(const NamingSettings& s) {
  const std::string out = stripped(s.output);
  if (out.empty()) return std::nullopt;
  return fs::path(out);
}

fs::path _out_path_for(const FileInfo& info, const NamingSettings& s,
                       const std::optional<fs::path>& output_root) {
  const std::string ext = _out_ext(info, s);
  const std::string quick_rel = value_or_empty(info.quick_rel);
  const std::string out_dir = stripped(value_or_empty(info.overrides.out_dir));
  // The file's own folder wins over both other rules and takes the output flat: "a/b/clip.mov"
  // lands directly in out_dir, without "a/b".
  if (!out_dir.empty()) {
    const std::string from = !quick_rel.empty() ? quick_rel : info.rel_path;
    return fs::path(out_dir) / (_out_stem(info, name_stem(fs::path(from).filename().string()), s) + ext);
  }
  if (info.quick) {
    const fs::path rel = !quick_rel.empty() ? fs::path(quick_rel) : fs::path(info.path).filename();
    fs::path root;
    // The OUTPUT field comes before the record's quick_root, and a subfolder beside the source is
    // the last resort.
    if (const std::optional<fs::path> field = output_root_of(s)) {
      root = *field;
    } else if (!value_or_empty(info.quick_root).empty()) {
      root = *info.quick_root;
    } else {
      root = fs::path(info.path).parent_path() / std::string(QUICK_SUBDIR);
    }
    return join_below(root, rel.parent_path(), _out_stem(info, name_stem(rel.filename().string()), s) + ext);
  }
  const fs::path rel(info.rel_path);
  // The "." fallback is removed again below, leaving a path such as "sub/clip" plus the extension.
  const fs::path root = output_root ? *output_root : output_root_of(s).value_or(fs::path("."));
  return without_dot_root(
      join_below(root, rel.parent_path(), _out_stem(info, name_stem(rel.filename().string()), s) + ext));
}

std::string output_key(const fs::path& p) {
  return text::lower(p.string());
}

void dedupe_quick_outputs(const std::vector<FileRef>& records, const NamingSettings& s) {
  std::vector<FileRef> quick;
  for (const FileRef& r : records)
    if (r && r->quick) quick.push_back(r);
  // Records with equal intake_seq keep their order in the list.
  std::stable_sort(quick.begin(), quick.end(),
                   [](const FileRef& a, const FileRef& b) { return a->intake_seq < b->intake_seq; });
  std::set<std::string> claimed;
  for (const FileRef& r : quick) {
    fs::path base;
    // Starting from the original name keeps repeated runs from stacking numbers, as in "clip_2_2".
    if (!value_or_empty(r->quick_rel_orig).empty()) {
      base = *r->quick_rel_orig;
    } else if (!value_or_empty(r->quick_rel).empty()) {
      base = *r->quick_rel;
    } else {
      base = fs::path(r->path).filename();
    }
    const std::string stem = name_stem(base.filename().string());
    const std::string suffix = name_suffix(base.filename().string());
    fs::path candidate = base;
    std::string first_key;
    for (long long n = 1;; ++n) {
      if (n > 1) candidate = base.parent_path() / (stem + "_" + std::to_string(n) + suffix);
      // Must be set before the next line, because _out_path_for reads quick_rel. Outputs are
      // compared, not sources: "clip.mov" and "clip.mp4" with one codec and folder collide, so the
      // later becomes "clip_2.mp4".
      r->quick_rel = candidate.string();
      const std::string key = output_key(_out_path_for(*r, s));
      if (!claimed.count(key)) {
        claimed.insert(key);
        break;
      }
      // The key of the unnumbered try is kept to detect a name that numbers don't affect. With
      // out_stem set, try 2 yields the same key again, and without this check the loop would never
      // end.
      if (n == 1) {
        first_key = key;
      } else if (key == first_key) {
        // Numbering does not move this output (a rename fixes its name): it keeps its own name and
        // the clash is left for the batch start to report.
        r->quick_rel = base.string();
        break;
      }
    }
  }
}

std::optional<std::string> quick_status_for(const FileInfo& info, const NamingSettings& s,
                                            const std::function<bool(const fs::path&)>& exists) {
  if (!info.quick) return std::nullopt;
  if (info.status != STATUS_PENDING && info.status != STATUS_SKIPPED) return std::nullopt;
  bool found = false;
  try {
    // Existence is tested first, so a missing file is pending whatever codec is on record.
    found = exists(_out_path_for(info, s)) && output_is_for_codec(info, s);
  } catch (const std::exception&) {
    found = false;
  }
  return std::string(found ? STATUS_SKIPPED : STATUS_PENDING);
}

}  // namespace qorconvert
