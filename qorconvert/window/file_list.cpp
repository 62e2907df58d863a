// The converter's file list: the cells and tags of a row, the filter and the rebuild, the folder
// view, sorting by a heading, the mouse and keyboard, and the row tooltip. The context menu with the
// file-browser actions is in file_context_menu.cpp, copying source files to a folder in
// copy_to_folder.cpp.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/manifest.h"
#include "text/case.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderMark = "\U0001F4C1  ";

// The parent folder of a relative path as pathlib gives it on this system ("." for none).
std::string parent_folder(const std::string& rel) {
  const std::string parent = fs::path(rel).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

bool is_root_folder(const std::string& folder) {
  return folder.empty() || folder == "." || folder == "/" || folder == "\\";
}

// The folder's components: "/" and "\" both separate; empty and "." parts are dropped.
std::vector<std::string> folder_parts(const std::string& folder) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char c : folder + "/") {
    if (c == '/' || c == '\\') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return parts;
}

}  // namespace

std::vector<std::string> filter_terms(const std::string& typed) {
  const std::string_view stripped = text::strip(typed);
  if (stripped.empty() || stripped == RaraViduzevApp::_FILTER_PH) return {};
  return search_terms(stripped);
}

bool matches_terms(const FileInfo& info, const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  return matches_terms(info, terms, RaraViduzevApp::_codec_label(info));
}

bool matches_terms(const FileInfo& info, const std::vector<std::string>& terms, std::string_view codec_label) {
  if (terms.empty()) return true;
  const FileOverrides& ov = info.overrides;
  // One buffer reused for every file: the filter runs over every file on every keystroke.
  thread_local std::string hay;
  hay.clear();
  hay.append(info.rel_path).append(" ");
  for (const std::optional<std::string>* part : {&ov.out_stem, &ov.out_dedup, &ov.out_suffix})
    if (*part) hay.append(**part);
  hay.append(" ").append(codec_label);
  if (RaraViduzevApp::_is_conflict(info)) hay += " conflict";
  // Plain ASCII needs no Unicode tables (the common case, and the filter runs over every file on
  // every keystroke).
  if (std::all_of(hay.begin(), hay.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : hay)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    hay = text::lower(hay);
  }
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return hay.find(t) != std::string::npos; });
}

namespace {

std::string size_text(long long size) {
  // printf rounds the binary value half to even, as Python's format does.
  const double n = static_cast<double>(size);
  char buf[64];
  if (n >= 1048576.0)
    std::snprintf(buf, sizeof buf, "%.1f MB", n / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.0f KB", n / 1024.0);
  return buf;
}

}  // namespace

// ---- Row cells and tags ----------------------------------------------------------------------------

bool RaraViduzevApp::_is_conflict(const FileInfo& info) {
  return info.overrides.out_dedup && !info.overrides.out_dedup->empty();
}

bool RaraViduzevApp::_has_user_override(const FileInfo& info) {
  // Any member other than the automatic tail: compare with a record holding only that tail.
  static const FileOverrides none{};
  if (!info.overrides.out_dedup) return info.overrides != none;
  FileOverrides only_tail;
  only_tail.out_dedup = info.overrides.out_dedup;
  return info.overrides != only_tail;
}

std::string RaraViduzevApp::_row_marker(const FileInfo& info) {
  std::string m;
  if (_has_user_override(info)) m += "\u2699";
  if (_is_conflict(info)) m += "\u26a0";
  return m;
}

std::string RaraViduzevApp::_codec_label(const FileInfo& info) {
  const std::string codec(text::strip(info.src_codec));
  if (!codec.empty()) return codec;
  try {
    std::string ext = fs::path(info.path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return text::lower(ext);
  } catch (const std::exception&) {
    return "";
  }
}

std::string RaraViduzevApp::_status_display(const FileInfo& info, std::optional<std::string_view> status) {
  const std::string s(status.value_or(info.status));
  if (s != STATUS_DONE) return s;
  return info.dxv_copied ? "Copied" : "Converted";
}

std::string RaraViduzevApp::_row_tags(std::string_view status, bool has_alpha) {
  if (status == STATUS_DONE) return "done";
  if (status == STATUS_ERROR) return "error";
  if (status == STATUS_SKIPPED) return "skipped";
  if (status == STATUS_CONVERTING) return "converting";
  if (status == STATUS_MANUAL) return "manual";
  return has_alpha ? "alpha" : "";
}

tk::Obj RaraViduzevApp::_row_tag_tuple(const FileInfo& info, std::string_view status) const {
  std::vector<tk::Obj> tags;
  if (std::string t = _row_tags(status, info.has_alpha); !t.empty()) tags.emplace_back(t);
  if (_has_user_override(info)) tags.emplace_back("custom_ov");
  const bool conflict = _is_conflict(info);
  if (!info._zebra.empty() && !conflict) tags.emplace_back(info._zebra);
  if (conflict) tags.emplace_back("conflict");
  return tk::Obj::list(tags);
}

tk::Obj RaraViduzevApp::_row_values(const FileInfo& info) const {
  return _row_values(info, folder_view_var.get_bool_or(false));
}

tk::Obj RaraViduzevApp::_row_values(const FileInfo& info, bool folders) const {
  return tk::Obj::list({folders ? std::string() : info.rel_path, info.has_alpha ? "\u2713" : "",
                        info.has_audio ? "\u266a" : "", _codec_label(info), size_text(info.size),
                        _status_display(info), _row_marker(info)});
}

void RaraViduzevApp::_tree_add(FileInfo& info) {
  info.tree_iid.reset();
  if (!tree) return;
  std::string parent;
  std::string item_text;
  if (folder_view_var.get_bool_or(false)) {
    parent = _ensure_folder_chain(parent_folder(info.rel_path));
    item_text = "      " + fs::path(info.rel_path).filename().string();
  }
  info.tree_iid = root.call({*tree, "insert", parent, "end", "-text", item_text, "-values", _row_values(info),
                             "-tags", _row_tag_tuple(info, info.status)});
}

void RaraViduzevApp::_tree_update(FileInfo& info, std::string_view status) {
  info.status = std::string(status);
  if (!tree || !info.tree_iid || info.tree_iid->empty()) return;
  root.call({*tree, "item", *info.tree_iid, "-tags", _row_tag_tuple(info, status)});
  root.call({*tree, "set", *info.tree_iid, "status", _status_display(info, status)});
}

void RaraViduzevApp::_tree_set_status_cell(FileInfo& info, const std::string& text) {
  if (!tree || !info.tree_iid || info.tree_iid->empty()) return;
  try {
    root.call({*tree, "set", *info.tree_iid, "status", text});
  } catch (const std::exception&) {
    // A row that has gone keeps nothing to write.
  }
}

void RaraViduzevApp::_tree_refresh_custom(FileInfo& info) {
  if (!tree || !info.tree_iid || info.tree_iid->empty()) return;
  root.call({*tree, "set", *info.tree_iid, "custom", _row_marker(info)});
  root.call({*tree, "item", *info.tree_iid, "-tags", _row_tag_tuple(info, info.status)});
}

// ---- Filter and rebuild ----------------------------------------------------------------------------

bool RaraViduzevApp::_matches_filter(const FileInfo& info) const {
  return matches_terms(info, filter_terms(filter_var.get()));
}

void RaraViduzevApp::_on_filter_changed() {
  if (!tree) return;
  _rebuild_tree();
  // The rebuild has just matched every file against the filter: the count line need not again.
  long long shown = 0;
  for (const FileRef& f : files)
    shown += f->tree_iid.has_value();
  _shown_by_rebuild = shown;
  _update_stats();
  _shown_by_rebuild.reset();
}

namespace {

// Inserts many rows in one call: `rows` is one flat list, five words a row (parent, text, values,
// tags, open), where parent is -1 for the top level or the index of an earlier row of the same batch;
// flat, so that no list is made and freed for each of tens of thousands of rows. Returns the new ids
// in order. The flat list's rows, all closed rows of the top level, take three words (text, values,
// tags) and no test each: the filter rebuilds tens of thousands on a keystroke. Scripts of our own;
// the rows reach them as one list object, never as script text.
constexpr const char* kInsertRows = R"TCL(
proc ::qorconvert_insert_top_rows {tv rows} {
  set ids {}
  foreach {text values tags} $rows {
    lappend ids [$tv insert {} end -text $text -values $values -tags $tags]
  }
  return $ids
}
proc ::qorconvert_insert_rows {tv rows} {
  set ids {}
  foreach {p text values tags open} $rows {
    if {$p < 0} {set parent {}} else {set parent [lindex $ids $p]}
    # A file row is closed as a new row is: one option less to read on each of thousands of rows.
    if {$open} {
      lappend ids [$tv insert $parent end -text $text -values $values -tags $tags -open 1]
    } else {
      lappend ids [$tv insert $parent end -text $text -values $values -tags $tags]
    }
  }
  return $ids
}
)TCL";

}  // namespace

void RaraViduzevApp::_rebuild_tree() {
  if (!tree) return;
  tk::Interp& t = root;
  t.call({*tree, "delete", t.call_obj({*tree, "children", ""})});
  _folder_nodes.clear();
  const bool folders = folder_view_var.get_bool_or(false);
  const std::vector<std::string> terms = filter_terms(filter_var.get());
  std::vector<FileInfo*> visible;
  std::vector<std::string> codecs;  // each visible file's codec label, matched and shown
  visible.reserve(files.size());
  codecs.reserve(files.size());
  for (const FileRef& f : files) {
    f->tree_iid.reset();
    std::string codec = _codec_label(*f);
    if (matches_terms(*f, terms, codec)) {
      visible.push_back(f.get());
      codecs.push_back(std::move(codec));
    }
  }

  // Every row of the new list goes to the tree in one batch, folder rows first (each chain once,
  // outside in, in the order of the folder paths without regard to case), then the file rows in list
  // order. The display order decides the stripes: under each parent the folder rows come first, then
  // the file rows; so stripes and folder counts are worked out here and every row is inserted once
  // with its final text and tags.
  std::vector<tk::Obj> batch;  // five words a row, three in the flat list
  batch.reserve(5 * (visible.size() + 16));
  std::vector<long long> parent_row(visible.size(), -1);
  std::vector<std::string> node_keys;  // batch index -> folder key, for the folder rows
  if (folders) {
    _tree_folder_rows(visible, batch, parent_row, node_keys);
  } else {
    for (std::size_t i = 0; i < visible.size(); ++i)
      visible[i]->_zebra = i % 2 == 0 ? "evenrow" : "oddrow";
  }
  _tree_file_rows(visible, codecs, parent_row, folders, batch);
  if (t.call({"info", "commands", "::qorconvert_insert_rows"}).empty()) t.eval_constant(kInsertRows);
  // The ids as list elements: the list is never turned into one long text and parsed back.
  const std::vector<tk::Obj> id_objs =
      t.call_obj({folders ? "::qorconvert_insert_rows" : "::qorconvert_insert_top_rows", *tree, tk::Obj::list(batch)})
          .elements();
  for (std::size_t k = 0; k < node_keys.size() && k < id_objs.size(); ++k)
    _folder_nodes[node_keys[k]] = id_objs[k].str();
  for (std::size_t i = 0; i < visible.size() && node_keys.size() + i < id_objs.size(); ++i)
    visible[i]->tree_iid = id_objs[node_keys.size() + i].str();
  if (folders) {
    _all_expanded = true;
    _update_expand_all_label();
  }
}

// The folder rows of the folder view, for _rebuild_tree's batch: each chain once, outside in, in the
// order of the folder paths without regard to case, each with the count of its subtree; sets each
// visible file's parent row and stripe, and the folder key of each folder row.
void RaraViduzevApp::_tree_folder_rows(const std::vector<FileInfo*>& visible, std::vector<tk::Obj>& batch,
                                       std::vector<long long>& parent_row,
                                       std::vector<std::string>& node_keys) {
  const tk::Obj no_values = tk::Obj::list({"", "", "", "", "", "", ""});
  std::vector<std::string> folder_of(visible.size());
  std::vector<std::string> seen;
  std::unordered_set<std::string> known;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    folder_of[i] = parent_folder(visible[i]->rel_path);
    if (is_root_folder(folder_of[i])) {
      folder_of[i].clear();
    } else if (known.insert(folder_of[i]).second) {
      seen.push_back(folder_of[i]);
    }
  }
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::string& name = seen[i];
    // Plain ASCII needs no Unicode tables; the same lower case either way.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      std::string low = name;
      for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      keyed.emplace_back(std::move(low), i);
    } else {
      keyed.emplace_back(text::lower(name), i);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The folders by index: nodes[0] is the top level, a folder's parent comes before it, and rows
  // keep the order the folders are made in (row = index - 1).
  struct Node {
    long long row = -1;                // batch index
    std::size_t parent = 0;            // index of the parent folder
    std::vector<std::size_t> folders;  // child folders in creation order
    std::vector<std::size_t> files;    // visible files in list order
    long long count = 0;               // files in the whole subtree
    std::string name;
  };
  std::vector<Node> nodes(1);
  nodes.reserve(seen.size() * 2 + 1);
  std::unordered_map<std::string, std::size_t> index_of;  // folder key -> node
  std::unordered_map<std::string, std::size_t> node_of_folder;
  for (const auto& [low, i] : keyed) {
    std::string key;
    std::size_t parent = 0;
    for (const std::string& part : folder_parts(seen[i])) {
      if (key.empty()) {
        key = part;
      } else {
        (key += '/') += part;
      }
      const auto [it, fresh] = index_of.try_emplace(key, nodes.size());
      if (fresh) {
        Node n;
        n.name = part;
        n.row = static_cast<long long>(node_keys.size());
        n.parent = parent;
        node_keys.push_back(key);
        nodes.push_back(std::move(n));
        nodes[parent].folders.push_back(it->second);
      }
      parent = it->second;
    }
    node_of_folder[seen[i]] = parent;
  }
  for (std::size_t i = 0; i < visible.size(); ++i) {
    Node& n = nodes[folder_of[i].empty() ? 0 : node_of_folder[folder_of[i]]];
    n.files.push_back(i);
    parent_row[i] = n.row;
  }
  // A folder counts the files of its whole subtree: children come after their parents, so going
  // back through the folders adds each one's count to its parent after its own is complete (the
  // size of the tree once, never its square).
  for (std::size_t k = nodes.size() - 1; k >= 1; --k) {
    Node& n = nodes[k];
    n.count += static_cast<long long>(n.files.size());
    if (n.parent != 0) nodes[n.parent].count += n.count;
  }
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    const Node& n = nodes[k];
    batch.insert(batch.end(),
                 {tk::Obj(nodes[n.parent].row),
                  tk::Obj(std::string(kFolderMark) + n.name + "   (" + std::to_string(n.count) + ")"),
                  no_values, tk::Obj("folder"), tk::Obj(1)});
  }
  long long stripe = 0;
  std::function<void(std::size_t)> walk = [&](std::size_t k) {
    for (const std::size_t child : nodes[k].folders)
      walk(child);
    for (const std::size_t i : nodes[k].files)
      visible[i]->_zebra = stripe++ % 2 == 0 ? "evenrow" : "oddrow";
  };
  walk(0);
}

// The file rows of _rebuild_tree's batch, in list order, under their parent rows.
void RaraViduzevApp::_tree_file_rows(const std::vector<FileInfo*>& visible, const std::vector<std::string>& codecs,
                                     const std::vector<long long>& parent_row, bool folders,
                                     std::vector<tk::Obj>& batch) {
  // The texts that many rows share become one Tcl object each (a rebuild builds tens of thousands of
  // rows on every keystroke of the filter).
  std::unordered_map<std::string, tk::Obj> shared;
  auto obj = [&shared](const std::string& text) -> const tk::Obj& {
    auto it = shared.find(text);
    if (it == shared.end()) it = shared.emplace(text, tk::Obj(text)).first;
    return it->second;
  };
  const tk::Obj empty(""), zero(0), minus_one(-1);
  // Kept in place from one rebuild to the next; rows of files that have left the list are dropped
  // once they outnumber the list.
  if (_row_cache.size() > 2 * files.size() + 64) {
    std::unordered_set<const FileInfo*> listed;
    listed.reserve(files.size());
    for (const FileRef& f : files)
      listed.insert(f.get());
    std::erase_if(_row_cache, [&listed](const auto& entry) { return !listed.count(entry.first); });
  }
  _row_cache.reserve(visible.size());
  std::unordered_map<std::string, tk::Obj> tag_tuples;
  std::string facts;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const FileInfo& f = *visible[i];
    const bool custom = _has_user_override(f), conflict = _is_conflict(f);
    const std::string& codec = codecs[i];
    std::string status = _status_display(f);
    std::string marker = std::string(custom ? "\u2699" : "") + (conflict ? "\u26a0" : "");
    // The facts the row's cells are made of, written into one reused buffer: tens of thousands of rows
    // are compared with their cached cells on every keystroke.
    facts.assign(f.rel_path);
    for (const std::string* part : std::initializer_list<const std::string*>{&codec, &status, &marker})
      (facts += '\x1f') += *part;
    char tail[32];
    char* end = std::to_chars(tail, tail + sizeof tail - 3, f.size).ptr;
    *end++ = f.has_alpha ? 'a' : '-';
    *end++ = f.has_audio ? 's' : '-';
    *end++ = folders ? 'f' : '-';
    facts.append(tail, static_cast<std::size_t>(end - tail));
    auto& cached = _row_cache[&f];
    if (cached.first != facts || !cached.second) {
      cached.second = tk::Obj::list({folders ? empty : tk::Obj(f.rel_path), f.has_alpha ? obj("\u2713") : empty,
                                     f.has_audio ? obj("\u266a") : empty, obj(codec), tk::Obj(size_text(f.size)),
                                     obj(status), obj(marker)});
      cached.first = facts;
    }
    // The tag tuple is one of few combinations: keyed by the facts that choose it (short enough to
    // need no allocation; the stripes "evenrow" and "oddrow" differ in their first letter).
    std::string tag_key = _row_tags(f.status, f.has_alpha);
    tag_key += custom ? 'c' : '-';
    tag_key += conflict ? 'x' : f._zebra.empty() ? '-' : f._zebra[0];
    auto tags = tag_tuples.find(tag_key);
    if (tags == tag_tuples.end()) tags = tag_tuples.emplace(tag_key, _row_tag_tuple(f, f.status)).first;
    if (folders)
      batch.insert(batch.end(), {parent_row[i] < 0 ? minus_one : tk::Obj(parent_row[i]),
                                 tk::Obj("      " + fs::path(f.rel_path).filename().string()), cached.second,
                                 tags->second, zero});
    else
      batch.insert(batch.end(), {empty, cached.second, tags->second});
  }
}

void RaraViduzevApp::_restripe() {
  if (!tree) return;
  std::unordered_map<std::string, FileInfo*> by_iid;
  for (const FileRef& f : files)
    if (f->tree_iid && !f->tree_iid->empty()) by_iid[*f->tree_iid] = f.get();
  long long count = 0;
  try {
    std::function<void(const std::string&)> walk = [&](const std::string& parent) {
      for (const std::string& row : root.call_list({*tree, "children", parent})) {
        if (const auto it = by_iid.find(row); it != by_iid.end()) {
          it->second->_zebra = count++ % 2 == 0 ? "evenrow" : "oddrow";
          root.call({*tree, "item", row, "-tags", _row_tag_tuple(*it->second, it->second->status)});
        }
        walk(row);
      }
    };
    walk("");
  } catch (const std::exception&) {
    // Rows re-tagged so far keep their stripes; the rest keep theirs.
  }
}

// ---- Folder view -----------------------------------------------------------------------------------

void RaraViduzevApp::_apply_tree_view_mode() {
  if (!tree) return;
  if (folder_view_var.get_bool_or(false)) {
    root.call({*tree, "configure", "-show", tk::Obj::list({"tree", "headings"})});
    root.call({*tree, "column", "#0", "-width", 300, "-minwidth", 160, "-stretch", 1});
    root.call({*tree, "column", "file", "-width", 0, "-minwidth", 0, "-stretch", 0});
    if (_tree_header && _tree_wrap) root.call({"pack", *_tree_header, "-fill", "x", "-before", *_tree_wrap});
  } else {
    root.call({*tree, "configure", "-show", "headings"});
    root.call({*tree, "column", "#0", "-width", 0, "-minwidth", 0, "-stretch", 0});
    root.call({*tree, "column", "file", "-width", 400, "-minwidth", 140, "-stretch", 1});
    if (_tree_header) root.call({"pack", "forget", *_tree_header});
  }
}

void RaraViduzevApp::_on_folder_view_toggle() {
  _apply_tree_view_mode();
  _rebuild_tree();
  _save_config();
}

std::string RaraViduzevApp::_ensure_folder_chain(const std::string& folder) {
  if (!tree || is_root_folder(folder)) return "";
  std::string parent, key;
  for (const std::string& part : folder_parts(folder)) {
    key = key.empty() ? part : key + "/" + part;
    const auto it = _folder_nodes.find(key);
    if (it != _folder_nodes.end() && root.call({*tree, "exists", it->second}) == "1") {
      parent = it->second;
      continue;
    }
    parent = root.call({*tree, "insert", parent, "end", "-text", std::string(kFolderMark) + part, "-values",
                        tk::Obj::list({"", "", "", "", "", "", ""}), "-open", 1, "-tags", "folder"});
    _folder_nodes[key] = parent;
  }
  return parent;
}

void RaraViduzevApp::_update_folder_labels() {
  if (!tree) return;
  // Each listed file counts once for every folder above it: the counts cost the files times the
  // depth, never the tree's size squared. A row's folder is read from the tree, so files added
  // between rebuilds count under the node they actually hang from.
  std::unordered_map<std::string, std::string> key_of;  // node id -> key
  for (const auto& [key, iid] : _folder_nodes)
    key_of[iid] = key;
  std::unordered_map<std::string, long long> counts;
  for (const FileRef& f : files) {
    if (!f->tree_iid || f->tree_iid->empty()) continue;
    std::string parent;
    try {
      parent = root.call({*tree, "parent", *f->tree_iid});
    } catch (const std::exception&) {
      continue;
    }
    const auto it = key_of.find(parent);
    if (it == key_of.end()) continue;
    std::string key = it->second;
    while (true) {
      ++counts[key];
      const std::size_t cut = key.rfind('/');
      if (cut == std::string::npos) break;
      key.resize(cut);
    }
  }
  for (const auto& [key, iid] : _folder_nodes) {
    try {
      if (root.call({*tree, "exists", iid}) != "1") continue;
      const std::size_t cut = key.rfind('/');
      const std::string name = cut == std::string::npos ? key : key.substr(cut + 1);
      root.call({*tree, "item", iid, "-text",
                 std::string(kFolderMark) + name + "   (" + std::to_string(counts[key]) + ")"});
    } catch (const std::exception&) {
      // One node that cannot be labelled leaves the others alone.
    }
  }
}

void RaraViduzevApp::_toggle_all_folders() {
  _all_expanded = !_all_expanded;
  _set_all_folders_open(_all_expanded);
  _update_expand_all_label();
}

void RaraViduzevApp::_set_all_folders_open(bool is_open) {
  if (!tree) return;
  for (const auto& [key, iid] : _folder_nodes) {
    try {
      if (root.call({*tree, "exists", iid}) == "1") root.call({*tree, "item", iid, "-open", is_open ? 1 : 0});
    } catch (const std::exception&) {
      // The next node is still opened or closed.
    }
  }
}

void RaraViduzevApp::_update_expand_all_label() {
  if (!_expand_all_lbl) return;
  root.call({*_expand_all_lbl, "configure", "-text",
             _all_expanded ? "\u25bc  Collapse all" : "\u25b6  Expand all"});
}

bool RaraViduzevApp::_is_folder_node(const std::string& iid) const {
  if (iid.empty()) return false;
  return std::any_of(_folder_nodes.begin(), _folder_nodes.end(),
                     [&](const auto& kv) { return kv.second == iid; });
}

std::vector<std::string> RaraViduzevApp::_file_iids_under(const std::string& iid) {
  std::vector<std::string> out{iid};
  if (!tree) return out;
  for (const std::string& child : root.call_list({*tree, "children", iid})) {
    std::vector<std::string> below = _file_iids_under(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// ---- Sorting ---------------------------------------------------------------------------------------

void RaraViduzevApp::_tree_heading_click(const std::string& col) {
  if (_sort_col == col) {
    _sort_rev = !_sort_rev;
  } else {
    _sort_col = col;
    _sort_rev = false;
  }
  if (tree)
    for (std::string_view id : _COLS) {
      const std::string c(id);
      std::string heading = _HEAD_BASE.at(c);
      if (c == col) heading += _sort_rev ? " \u25bc" : " \u25b2";
      root.call({*tree, "heading", c, "-text", heading});
    }
  _sort_files();
  _rebuild_tree();
}

void RaraViduzevApp::_sort_files() {
  // One key per file, computed once; the kinds of key never mix within one sort.
  struct Key {
    std::string text;
    long long number = 0;
  };
  const std::string col = _sort_col.value_or("");
  auto key_of = [&](const FileInfo& f) -> Key {
    if (col == "file") return {text::lower(f.rel_path)};
    if (col == "codec") return {text::lower(_codec_label(f))};
    if (col == "alpha") return {{}, f.has_alpha ? 1 : 0};
    if (col == "audio") return {{}, f.has_audio ? 1 : 0};
    if (col == "size") return {{}, f.size};
    if (col == "custom") return {{}, (_is_conflict(f) ? 2 : 0) + (_has_user_override(f) ? 1 : 0)};
    if (col == "status") {
      const auto it = std::find(_STATUS_SORT.begin(), _STATUS_SORT.end(), f.status);
      return {{}, static_cast<long long>(it - _STATUS_SORT.begin())};
    }
    return {};
  };
  std::vector<std::pair<Key, FileRef>> keyed;
  keyed.reserve(files.size());
  for (const FileRef& f : files)
    keyed.emplace_back(key_of(*f), f);
  auto less = [](const Key& a, const Key& b) {
    return a.number != b.number ? a.number < b.number : a.text < b.text;
  };
  // Descending keeps ties in their order too: a flipped comparison, never a reversed result.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return _sort_rev ? less(b.first, a.first) : less(a.first, b.first);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    files[i] = std::move(keyed[i].second);
}

// ---- Mouse and keyboard ----------------------------------------------------------------------------

void RaraViduzevApp::_bind_tree_events() {
  if (!tree) return;
  tk::Interp& t = root;
  const std::string& w = *tree;
  auto bind = [&](const char* seq, std::function<void(tk::Event&)> fn,
                  tk::BindMode mode = tk::BindMode::replace) { t.bind(w, seq, std::move(fn), mode); };
  bind("<ButtonPress-1>", [this](tk::Event& e) { _on_tree_press(e); });
  bind("<Double-1>", [this](tk::Event& e) { _on_tree_double_click(e); });
  bind("<Control-Double-1>", [this](tk::Event& e) { _on_tree_ctrl_double(e); });
  bind("<Button-3>", [this](tk::Event& e) { _on_tree_right_click(e); });
  bind(
      "<<TreeviewSelect>>", [this](tk::Event&) { _on_tree_select(); }, tk::BindMode::add);
  bind("<Delete>", [this](tk::Event&) { _on_tree_delete_key(); });
  bind("<Motion>", [this](tk::Event& e) { _on_tree_hover(e.x, e.y, e.x_root, e.y_root); });
  bind("<Leave>", [this](tk::Event&) { _hide_tip(); });
  for (const char* seq : {"<Control-a>", "<Control-A>"})
    bind(seq, [this](tk::Event& e) {
      _on_tree_select_all();
      e.stop = true;
    });
  _tip.reset();
  _tip_iid.reset();
}

void RaraViduzevApp::_on_tree_press(tk::Event& e) {
  _presel = root.call_list({*tree, "selection"});
  const std::string row = root.call({*tree, "identify", "row", e.x, e.y});
  if (!_is_folder_node(row)) return;
  std::string element;
  try {
    element = root.call({*tree, "identify", "element", e.x, e.y});
  } catch (const std::exception&) {
    element.clear();
  }
  if (element.find("indicator") != std::string::npos) return;
  const bool open = root.call({*tree, "item", row, "-open"}) == "1";
  root.call({*tree, "item", row, "-open", open ? 0 : 1});
  e.stop = true;
}

void RaraViduzevApp::_on_tree_double_click(tk::Event& e) {
  const std::string clicked = root.call({*tree, "identify", "row", e.x, e.y});
  if (_is_folder_node(clicked)) {
    const bool open = root.call({*tree, "item", clicked, "-open"}) == "1";
    root.call({*tree, "item", clicked, "-open", open ? 0 : 1});
    e.stop = true;
    return;
  }
  std::vector<FileRef> infos;
  const std::vector<std::string>& pre = _presel;
  if (!clicked.empty() && pre.size() > 1 && std::find(pre.begin(), pre.end(), clicked) != pre.end()) {
    std::map<std::string, FileRef> by_row;
    for (const FileRef& f : files)
      if (f->tree_iid && !f->tree_iid->empty()) by_row[*f->tree_iid] = f;
    for (const std::string& id : pre)
      if (const auto it = by_row.find(id); it != by_row.end()) infos.push_back(it->second);
  } else {
    infos = _selected_infos();
  }
  if (infos.empty()) return;
  if (e.state & 0x400) {
    _open_preview({infos.front()});
    e.stop = true;
    return;
  }
  _open_settings(infos);
}

void RaraViduzevApp::_on_tree_ctrl_double(tk::Event& e) {
  std::vector<FileRef> infos = _selected_infos();
  if (infos.empty()) {
    const std::string row = root.call({*tree, "identify", "row", e.x, e.y});
    if (!row.empty())
      for (const FileRef& f : files)
        if (f->tree_iid == row) {
          infos.push_back(f);
          break;
        }
  }
  if (!infos.empty()) _open_preview({infos.front()});
  e.stop = true;
}

void RaraViduzevApp::_on_tree_select_all() {
  try {
    root.call({*tree, "selection", "set", root.call_obj({*tree, "children", ""})});
  } catch (const std::exception&) {
    // Nothing to select.
  }
}

void RaraViduzevApp::_on_tree_delete_key() {
  const std::vector<FileRef> infos = _selected_infos();
  if (infos.empty()) return;
  if (quick_mode) {
    _remove_selected(infos);
    return;
  }
  const bool all_skipped =
      std::all_of(infos.begin(), infos.end(), [](const FileRef& f) { return f->status == STATUS_SKIPPED; });
  _mark_status(infos, all_skipped ? STATUS_PENDING : STATUS_SKIPPED);
}

void RaraViduzevApp::_on_tree_select() {
  if (!_file_dialog_opener) return;
  const std::vector<FileRef> infos = _selected_infos();
  if (!infos.empty()) _file_dialog_opener(FileDialogRequest::follow, {infos.front()});
}

void RaraViduzevApp::_open_settings(const std::vector<FileRef>& infos) {
  if (_file_dialog_opener) _file_dialog_opener(FileDialogRequest::settings, infos);
}

void RaraViduzevApp::_open_preview(const std::vector<FileRef>& infos) {
  if (infos.empty()) return;
  if (_file_dialog_opener) _file_dialog_opener(FileDialogRequest::preview, {infos.front()});
}

// ---- Row tooltip -----------------------------------------------------------------------------------

std::string RaraViduzevApp::_row_reason(const FileInfo& info) const {
  std::vector<std::string> lines;
  if (_is_conflict(info)) {
    std::string name = "?";
    try {
      name = _out_path_for(info).filename().string();
    } catch (const std::exception&) {
      name = "?";
    }
    lines.push_back("\u26a0 Name conflict \u2014 another file wanted the same name.");
    lines.push_back("   Auto-renamed to: " + name);
    lines.push_back("   Double-click to give it your own name.");
  }
  if (_has_user_override(info)) lines.push_back("\u2699 Has custom settings you set.");
  if (info.has_alpha && lines.empty()) lines.push_back("\u2713 Has an alpha channel.");
  if (!info.file_status.empty()) lines.push_back(info.file_status);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += (i ? "\n" : "") + lines[i];
  return out;
}

void RaraViduzevApp::_on_tree_hover(int x, int y, int /*x_root*/, int /*y_root*/) {
  if (!tree) return;
  std::string row;
  try {
    row = root.call({*tree, "identify", "row", x, y});
  } catch (const std::exception&) {
    row.clear();
  }
  if (row.empty()) {
    _hide_tip();
    return;
  }
  if (_tip_iid == row) return;
  std::string reason;
  for (const FileRef& f : files)
    if (f->tree_iid == row) {
      reason = _row_reason(*f);
      break;
    }
  _hide_tip();
  if (reason.empty()) return;
  _tip_iid = row;
  const std::string tip = ".filetip";
  try {
    const int px_ = std::stoi(root.call({"winfo", "pointerx", *tree}));
    const int py_ = std::stoi(root.call({"winfo", "pointery", *tree}));
    root.call({"toplevel", tip, "-bg", "#111114"});
    root.call({"wm", "overrideredirect", tip, 1});
    root.call({"label", tip + ".l", "-text", reason, "-bg", "#111114", "-fg", "#e6e6e6", "-font",
               tk::Obj::list({FONT, 8}), "-justify", "left", "-padx", 8, "-pady", 6});
    root.call({"pack", tip + ".l"});
    root.call({"wm", "geometry", tip, "+" + std::to_string(px_ + 14) + "+" + std::to_string(py_ + 12)});
    _tip = tip;
  } catch (const std::exception&) {
    if (root.window_exists(tip)) root.call({"destroy", tip});
    _tip.reset();
  }
}

void RaraViduzevApp::_hide_tip() {
  if (_tip) {
    try {
      if (root.window_exists(*_tip)) root.call({"destroy", *_tip});
    } catch (const std::exception&) {
      // Gone already.
    }
    _tip.reset();
  }
  _tip_iid.reset();
}

}  // namespace qorconvert
