/*
 * Takes dropped or given paths through to quick-convert records, and works out the folder names,
 * button text and dialog patterns around them. Entries go through keep_entries, which cleans and
 * filters them, then expand_items, which lists folders and places each file below one shared base.
 * add_files_worker probes the resulting items on a pool and posts a record for each. These steps
 * keep no state between calls, so each relies on what the one before guarantees: common_base and
 * expand_items expect paths without a trailing slash.
 */
#include "qorconvert/media/intake.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "text/case.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// Whether the brace that opens `s` is the one that closes it at its end ("{a b}", not "{2} x {3}").
bool wrapped_in_braces(std::string_view s) {
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') ++depth;
    // For "{2} x {3}" the depth is back to 0 at index 2, and 3 is not the length 9, so those
    // braces belong to the name.
    if (s[i] == '}' && --depth == 0) return i + 1 == s.size();
  }
  // Reached when the braces never balance, as in "{{a}"; such text is left whole.
  return false;
}

}  // namespace

std::string strip_entry(std::string_view entry) {
  // Braces are Tcl's quoting of an element with blanks; braces inside a name ("Take {2}") stay.
  std::string_view s = text::strip(entry);
  // "{ {a b} }" becomes "{a b}", then "a b". Each pass removes at least two characters, so the
  // loop ends; "{}" ends up empty.
  while (wrapped_in_braces(s))
    s = text::strip(s.substr(1, s.size() - 2));
  return std::string(s);
}

std::string supported_list() {
  std::string list;
  for (const std::string& ext : ALL_EXTENSIONS)  // a std::set: in character order
    list += (list.empty() ? "" : ", ") + ext;
  return list;
}

std::vector<fs::path> keep_entries(const std::vector<std::string>& entries) {
  std::vector<fs::path> kept;
  for (const std::string& entry : entries) {
    std::string text = strip_entry(entry);
    // The parent_path of "/a/b/" is "/a/b", not "/a", which would put the base one level too deep.
    // A lone "/" is kept.
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    // System calls end a path at the first NUL, so the checks below would look at a shorter path
    // than the one given.
    if (text.empty() || text.find('\0') != std::string::npos) continue;
    std::error_code ec;
    const fs::path p = fs::absolute(text, ec);
    if (ec) continue;
    // A folder passes whatever its name; only files need a supported extension. With an error code
    // these tests return false on failure, so a missing path is dropped.
    if (fs::is_directory(p, ec) || (fs::is_regular_file(p, ec) && is_media_name(p))) kept.push_back(p);
  }
  return kept;
}

namespace {

// Root, empty parts and "." are left out, so "/a/./b" and "/a/b" give the same list; ".." stays as
// a part.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p.relative_path())
    if (!part.empty() && part != ".") out.push_back(part.string());
  return out;
}

// Comparing whole strings would put "a b/c" before "a/z", since a blank sorts below "/"; by
// components, folder "a" comes first.
bool sorted_before(const fs::path& a, const fs::path& b) {
  std::vector<std::string> ca, cb;
  for (const fs::path& p : a)
    ca.push_back(text::lower(p.string()));
  for (const fs::path& p : b)
    cb.push_back(text::lower(p.string()));
  return ca < cb;
}

}  // namespace

// Works on parents, so a single folder "/m/clips" gives "/m" and its files keep "clips/" in their
// relative paths. "/m/a/x.mov" with "/m/b" also gives "/m".
std::optional<fs::path> common_base(const std::vector<fs::path>& kept) {
  if (kept.empty()) return std::nullopt;
  std::vector<std::vector<std::string>> parents;
  const bool absolute = kept.front().is_absolute();
  for (const fs::path& p : kept) {
    if (p.is_absolute() != absolute) return std::nullopt;
    parents.push_back(components(p.parent_path()));
  }
  // Starts at the first parent's full depth and can only shrink, so comparing each path with the
  // first one is enough.
  std::size_t n = parents.front().size();
  for (const auto& c : parents) {
    std::size_t i = 0;
    while (i < n && i < c.size() && c[i] == parents.front()[i])
      ++i;
    n = i;
  }
  if (n == 0) return std::nullopt;  // only the root, or nothing, in common
  fs::path base = absolute ? fs::path("/") : fs::path();
  for (std::size_t i = 0; i < n; ++i)
    base /= parents.front()[i];
  return base;
}

std::vector<fs::path> list_sorted_media(const fs::path& folder) {
  std::vector<fs::path> found = list_media(folder);
  // Names that differ only in letter case compare equal; the stable sort leaves them in the order
  // list_media gave.
  std::stable_sort(found.begin(), found.end(), sorted_before);
  return found;
}

std::vector<QuickItem> expand_items(const std::vector<fs::path>& kept) {
  std::vector<QuickItem> items;
  const std::optional<fs::path> base = common_base(kept);
  const auto add = [&items](const fs::path& file, const fs::path& root, const fs::path& from) {
    QuickItem q;
    q.path = file;
    q.root = root / std::string(QUICK_SUBDIR);
    // Computed from the text alone, without following links: "/m/a/x.mov" from "/m" gives
    // "a/x.mov".
    q.rel = file.lexically_relative(from);
    q.display = q.rel.string();
    std::replace(q.display.begin(), q.display.end(), '\\', '/');
    items.push_back(std::move(q));
  };
  for (const fs::path& p : kept) {
    std::error_code ec;
    const bool folder = fs::is_directory(p, ec);
    // Without a shared base each path falls back to its own parent, so the items of one call can
    // have different output roots.
    const fs::path from = base ? *base : p.parent_path();
    if (!folder) {
      add(p, from, from);
      continue;
    }
    for (const fs::path& file : list_sorted_media(p))
      add(file, from, from);
  }
  return items;
}

FileRef quick_base(const QuickItem& item) {
  auto f = std::make_shared<FileInfo>();
  f->path = item.path.string();
  f->rel_path = item.display;
  f->quick_root = item.root.string();
  f->quick_rel = item.rel.string();
  f->quick_rel_orig = f->quick_rel;
  f->status = std::string(STATUS_PENDING);
  f->quick = true;
  f->intake_seq = item.seq;
  return f;
}

FileRef quick_probe(const QuickItem& item, const Prober& probe) {
  FileRef f = quick_base(item);
  const ProbeResult r = probe(item.path);
  f->size = source_size(item.path);
  apply_probe(*f, r);
  return f;
}

void note_standing_codecs(FileInfo& info, const NamingSettings& s, const WrittenCodec& written) {
  std::map<std::string_view, std::string_view> first;  // container -> the first codec that writes it
  std::set<std::string_view> shared;
  // emplace fails from a container's second row on, which is what marks it as shared.
  for (const CodecRow& r : CODEC_ROWS)
    if (!first.emplace(r.container, r.value).second) shared.insert(r.container);
  for (const std::string_view container : shared) {
    NamingSettings in = s;
    in.codec = std::string(first.at(container));
    const fs::path out = _out_path_for(info, in);
    std::error_code ec;
    if (!fs::is_regular_file(out, ec)) continue;
    if (const std::optional<std::string> codec = written(out)) info._out_codecs[output_key(out)] = *codec;
  }
}

void add_files_worker(const std::vector<QuickItem>& items, const Prober& probe, const MessageSink& post,
                      const std::function<void(FileInfo&)>& look) {
  const long long total = static_cast<long long>(items.size());
  long long done = 0;
  run_probe_pool(
      items.size(), PROBE_WORKERS,
      [&](std::size_t i) {
        FileRef f = quick_probe(items[i], probe);
        // Runs before the record is posted, so whatever it notes is already there when the message
        // goes out.
        if (look) look(*f);
        return f;
      },
      [&](std::size_t i, FileRef rec, const std::string& error) {
        // A failed job still gets a row: the record is rebuilt without probe data and carries the
        // error, and it counts towards the total.
        if (!rec) {
          rec = quick_base(items[i]);
          rec->status = std::string(STATUS_ERROR);
          rec->file_status = error;
        }
        // A plain counter, so this callback must not run on two threads at once.
        ++done;
        post(AddFileMsg{rec});
        post(ScanProgressMsg{done, total});
      });
  post(ScanDoneMsg{});
}

}  // namespace qorconvert

namespace qorconvert {

namespace {
fs::path without_trailing_slash(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}
}  // namespace

// "/m/clips/" gives "/m/clips_Convert"; with the slash left on, filename() would be empty and the
// result would lie inside the source, as "/m/clips/_Convert".
fs::path convert_folder_for(const fs::path& source) {
  const fs::path p = without_trailing_slash(source);
  return p.parent_path() / (p.filename().string() + "_Convert");
}

std::string source_from_choice(const std::string& chosen) {
  constexpr std::string_view tail = "_Convert";
  if (!chosen.ends_with(tail)) return chosen;
  const std::string cut = chosen.substr(0, chosen.size() - tail.size());
  std::error_code ec;
  // The shortened name is used only if that folder exists; a choice of just "_Convert" leaves
  // nothing to test and is returned unchanged.
  if (!cut.empty() && fs::is_directory(cut, ec)) return cut;
  return chosen;
}

std::optional<std::string> mode_button_text(bool quick_mode, const std::optional<std::string>& folder_source,
                                            std::optional<std::size_t> quick_count) {
  if (quick_mode) {
    const std::string src = folder_source.value_or("");
    const std::string name =
        src.empty() ? std::string("folder") : without_trailing_slash(src).filename().string();
    return "\u21a9  Back to " + name;
  }
  // Tests whether a count was given, not its value, so an empty list still shows "(0)".
  if (quick_count) return "\u26a1  Quick list (" + std::to_string(*quick_count) + ")";
  return std::nullopt;
}

std::vector<std::string> dialog_patterns() {
  std::vector<std::string> out;
  for (const std::string& ext : ALL_EXTENSIONS) {
    out.push_back("*" + ext);
    std::string upper = ext;
    // The cast to unsigned char is required: toupper is undefined for negative values other than
    // EOF.
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back("*" + upper);
  }
  return out;
}

}  // namespace qorconvert
