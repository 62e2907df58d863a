/*
 * Reads, checks, merges and writes the record a folder keeps about its files: overrides, output
 * path, and skipped and removed marks. Reading goes from read_manifest, which sorts the file into
 * one of four states, to parse_entry and parse_overrides, which drop a bad value and keep the
 * rest. Saving reads the stored map again, merges the listed files into it and replaces the file
 * as a whole, so entries for files that are not listed survive. Entries are found by the form
 * _manifest_key gives, so callers must pass keys in that form.
 */
#include "qorconvert/manifest.h"

#include <cmath>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "qorconvert/definitions.h"
#include "qorconvert/naming.h"
#include "text/case.h"
#include "text/json.h"

namespace qorconvert {

namespace fs = std::filesystem;
using Json = ManifestJson;

namespace {

// Compares whole path components, so "a/../b" is caught while a name such as "a..b" passes.
bool has_dotdot(const fs::path& p) {
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

std::optional<std::string> text_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The match is exact, including case; a value outside the list is treated as if the member were
// absent.
std::optional<std::string> choice_member(const Json& o, const char* key,
                                         std::initializer_list<const char*> allowed) {
  const std::optional<std::string> v = text_member(o, key);
  if (!v) return std::nullopt;
  for (const char* a : allowed)
    if (*v == a) return v;
  return std::nullopt;
}

std::optional<bool> bool_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> real_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Accepts a float that holds a whole number: 1920.0 gives 1920, while 1920.5 gives none. The
    // limit lies below 2^53, up to which a double holds every integer exactly, and keeps the cast
    // in range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

std::optional<long long> positive_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  const std::optional<long long> v = whole(*it);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

std::optional<std::array<long long, 4>> four_member(const Json& o, const char* key) {
  const auto it = o.find(key);
  // All or nothing: a wrong count, a fraction or a negative number in any place discards the whole
  // array.
  if (it == o.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  std::array<long long, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<long long> v = whole((*it)[i]);
    if (!v || *v < 0) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// A name part that the name cleaning leaves as it is.
std::optional<std::string> name_member(const Json& o, const char* key) {
  std::optional<std::string> v = text_member(o, key);
  if (v && (v->empty() || _safe_name(*v) != *v)) return std::nullopt;
  return v;
}

bool is_codec_name(const std::string& s) {
  if (s.empty() || s.size() > 200 || s.front() == '-') return false;
  // The loop variable is unsigned because std::isalnum is undefined for negative char values,
  // which bytes above 127 can be.
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':')) return false;
  return true;
}

}  // namespace

// Makes one key of the spellings a path may have: "Sub\Clip.MOV" and "sub/clip.mov" both give
// "sub/clip.mov". Paths that differ only in case therefore share an entry.
std::string _manifest_key(std::string_view rel_path) {
  std::string s(rel_path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return text::lower(s);
}

fs::path manifest_path(const fs::path& folder) {
  return folder / std::string(MANIFEST_NAME);
}

OutputManifest read_manifest(const fs::path& folder) {
  OutputManifest m;
  const fs::path p = manifest_path(folder);
  std::error_code ec;
  // Does not follow links, so a link whose target is gone still counts as present and goes on to
  // the read instead of being reported as missing.
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) {
    // An absent file may or may not come with an error code. Any other error must count as
    // unreadable, because "missing" lets stored_for_write start from an empty map and replace what
    // is there.
    m.state = ec && ec != std::errc::no_such_file_or_directory ? OutputManifest::State::unreadable
                                                               : OutputManifest::State::missing;
    return m;
  }
  const std::optional<std::string> data = platform::read_file(p);
  if (!data) {
    m.state = OutputManifest::State::unreadable;
    return m;
  }
  const std::optional<Json> doc = text::json_loads(*data);
  if (!doc || !doc->is_object() || !doc->contains("files") || !(*doc)["files"].is_object()) {
    m.state = OutputManifest::State::invalid;
    return m;
  }
  m.state = OutputManifest::State::ok;
  m.files = (*doc)["files"];
  return m;
}

// Each member is checked by itself, so one bad value costs only that setting. An unset member
// means no override, and input that is not an object gives none at all.
FileOverrides parse_overrides(const Json& o) {
  FileOverrides r;
  if (!o.is_object()) return r;
  r.codec = text_member(o, "codec");
  if (r.codec && !is_codec_name(*r.codec)) r.codec.reset();
  r.action = choice_member(o, "action", {"copy", "convert"});
  r.dxv_alpha = choice_member(o, "dxv_alpha", {"hap_alpha", "alley", "ame"});
  r.alpha_force = choice_member(o, "alpha_force", {"auto", "on", "off"});
  r.key_mode = choice_member(o, "key_mode", {"off", "key", "both"});
  r.scale_mode = choice_member(o, "scale_mode", {"half", "quarter", "custom"});
  r.custom_w = positive_member(o, "custom_w");
  r.custom_h = positive_member(o, "custom_h");
  r.fps = text_member(o, "fps");
  r.trim_start = text_member(o, "trim_start");
  r.trim_end = text_member(o, "trim_end");
  r.speed = real_member(o, "speed");
  if (r.speed && *r.speed <= 0) r.speed.reset();
  r.mask = four_member(o, "mask");
  r.crop = four_member(o, "crop");
  r.hflip = bool_member(o, "hflip");
  r.vflip = bool_member(o, "vflip");
  r.rotate = real_member(o, "rotate");
  // The range is half open: 0 and 359.5 are kept, 360 is dropped and not turned into 0.
  if (r.rotate && (*r.rotate < 0 || *r.rotate >= 360)) r.rotate.reset();
  r.reverse = bool_member(o, "reverse");
  r.pingpong = bool_member(o, "pingpong");
  r.audio = choice_member(o, "audio", {"auto", "keep", "strip"});
  r.out_dir = text_member(o, "out_dir");
  // An output folder must be absolute, without ".." components or NUL characters; otherwise the
  // override is dropped.
  if (r.out_dir && (!fs::path(*r.out_dir).is_absolute() || has_dotdot(*r.out_dir) ||
                    r.out_dir->find('\0') != std::string::npos))
    r.out_dir.reset();
  r.out_stem = name_member(o, "out_stem");
  r.out_suffix = name_member(o, "out_suffix");
  r.out_dedup = name_member(o, "out_dedup");
  return r;
}

ManifestJson overrides_json(const FileOverrides& o) {
  Json j = Json::object();
  // Only set members are written, so default overrides give an empty object, which merge_manifest
  // relies on to tell that there is nothing to store. A member set to false is still written.
  const auto put = [&j](const char* key, const auto& v) {
    if (v) j[key] = *v;
  };
  put("codec", o.codec);
  put("action", o.action);
  put("dxv_alpha", o.dxv_alpha);
  put("alpha_force", o.alpha_force);
  put("key_mode", o.key_mode);
  put("scale_mode", o.scale_mode);
  put("custom_w", o.custom_w);
  put("custom_h", o.custom_h);
  put("fps", o.fps);
  put("trim_start", o.trim_start);
  put("trim_end", o.trim_end);
  put("speed", o.speed);
  put("mask", o.mask);
  put("crop", o.crop);
  put("hflip", o.hflip);
  put("vflip", o.vflip);
  put("rotate", o.rotate);
  put("reverse", o.reverse);
  put("pingpong", o.pingpong);
  put("audio", o.audio);
  put("out_dir", o.out_dir);
  put("out_stem", o.out_stem);
  put("out_suffix", o.out_suffix);
  put("out_dedup", o.out_dedup);
  return j;
}

ManifestEntry parse_entry(const Json& entry) {
  ManifestEntry e;
  if (!entry.is_object()) return e;
  if (const auto it = entry.find("overrides"); it != entry.end()) e.overrides = parse_overrides(*it);
  if (std::optional<std::string> out = text_member(entry, "output")) {
    const fs::path p(*out);
    // A refused path leaves the output empty, but the overrides and marks of the entry are still
    // read.
    if (!has_dotdot(p) && out->find('\0') == std::string::npos) e.output = *out;
  }
  e.skipped = bool_member(entry, "skipped").value_or(false);
  e.removed = bool_member(entry, "removed").value_or(false);
  return e;
}

std::string manifest_text(const Json& files) {
  Json doc = Json::object();
  doc["version"] = 1;
  doc["files"] = files;
  return text::json_dumps(doc, text::JsonFormat::indented(2, true));
}

// Brings the stored map up to date in place. A listed file's entry is built anew from its record,
// which also drops an earlier removed mark, and is erased when the file has nothing to store.
void merge_manifest(Json& files, const std::vector<FileRef>& listed,
                    const std::map<std::string, std::string>& removed) {
  if (!files.is_object()) files = Json::object();
  for (const FileRef& f : listed) {
    if (!f) continue;
    const std::string key = _manifest_key(f->rel_path);
    if (key.empty()) continue;
    Json entry = Json::object();
    Json ov = overrides_json(f->overrides);
    if (!ov.empty()) entry["overrides"] = std::move(ov);
    if (!f->_recorded_out.empty()) entry["output"] = f->_recorded_out;
    if (f->_user_skipped) entry["skipped"] = true;
    if (!entry.empty()) {
      files[key] = std::move(entry);
    } else {
      files.erase(key);
    }
  }
  // Runs after the listed files, so the removed mark wins if a key is in both. It adds to the
  // existing entry, so overrides and output are still there if the mark is cleared later.
  for (const auto& [key, rel] : removed) {
    Json entry = Json::object();
    if (const auto it = files.find(key); it != files.end() && it->is_object()) entry = *it;
    entry["removed"] = true;
    if (!entry.contains("rel")) entry["rel"] = rel;
    files[key] = std::move(entry);
  }
}

// Takes the removed mark off one entry and erases the entry if nothing else is left in it. True
// means that a non-empty entry was found, even one without the mark.
bool clear_removed_mark(Json& files, const std::string& key) {
  const auto it = files.find(key);
  if (it == files.end() || !it->is_object() || it->empty()) return false;
  it->erase("removed");
  it->erase("rel");
  if (it->empty()) files.erase(key);
  return true;
}

namespace {

// The stored map ready to be rewritten; none when the record must be left as it is.
std::optional<Json> stored_for_write(const fs::path& folder) {
  OutputManifest m = read_manifest(folder);
  switch (m.state) {
    case OutputManifest::State::ok:
      return std::move(m.files);
    case OutputManifest::State::missing:
      return Json::object();
    case OutputManifest::State::invalid:
      // A file that does not parse is moved out of the way before a new one is written. If the
      // move fails, nothing is written and the save reports failure.
      if (!platform::move_aside_bad(manifest_path(folder))) return std::nullopt;
      return Json::object();
    case OutputManifest::State::unreadable:
      break;
  }
  return std::nullopt;
}

bool write_manifest(const fs::path& folder, const Json& files) {
  return platform::atomic_write_file(manifest_path(folder), manifest_text(files), ".tmp", nullptr,
                                     platform::kQuickRetry);
}

}  // namespace

// Reads the file again on each save instead of trusting a map held in memory, then merges and
// writes. It returns false without writing when the stored record cannot be read or moved aside.
bool save_manifest(const fs::path& folder, const std::vector<FileRef>& listed,
                   const std::map<std::string, std::string>& removed) {
  std::optional<Json> files = stored_for_write(folder);
  if (!files) return false;
  merge_manifest(*files, listed, removed);
  return write_manifest(folder, *files);
}

// True also covers having nothing to clear, as with a missing or invalid file or an unknown key;
// the file is then left untouched. False means that it could not be read or written.
bool clear_manifest_mark(const fs::path& folder, const std::string& key) {
  OutputManifest m = read_manifest(folder);
  if (m.state == OutputManifest::State::unreadable) return false;
  if (m.state != OutputManifest::State::ok) return true;
  if (!clear_removed_mark(m.files, key)) return true;
  return write_manifest(folder, m.files);
}

std::string manifest_out_str(const fs::path& out_path, const fs::path& root) {
  std::vector<fs::path> rp(root.begin(), root.end()), op(out_path.begin(), out_path.end());
  // A trailing separator gives an empty last component; it names no folder of its own.
  while (!rp.empty() && rp.back().empty())
    rp.pop_back();
  // Compares by component, so /media/src2 is not inside /media/src, and without regard to case.
  // With root /media/src, the output /media/SRC/Sub/a.mov gives "Sub/a.mov", the root itself gives
  // ".", and a path outside comes back whole.
  bool inside = rp.size() <= op.size();
  for (std::size_t i = 0; inside && i < rp.size(); ++i)
    inside = text::lower(rp[i].string()) == text::lower(op[i].string());
  if (!inside) return out_path.string();
  std::string rest;
  for (std::size_t i = rp.size(); i < op.size(); ++i)
    rest += (rest.empty() ? "" : "/") + op[i].string();
  return rest.empty() ? "." : rest;
}

}  // namespace qorconvert
