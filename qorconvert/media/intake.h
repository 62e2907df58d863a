// Quick-convert intake: turning loose dropped or given paths into the files of the quick-convert
// list, each with the folder its output goes to by default and the relative path its output mirrors.
//
// Threads: keep_entries, common_base and expand_items list folders and run on the UI thread; the
// worker function runs on its own thread with the probes on the pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorconvert/core/records.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/media/scan.h"

namespace qorconvert {

// One file to add.
struct QuickItem {
  std::filesystem::path path;  // the file, absolute
  std::filesystem::path root;  // its default output folder, ending in the quick-convert folder
  std::filesystem::path rel;   // what its output mirrors below that folder
  std::string display;         // rel as the list shows it, with "/" separators
  std::uint64_t seq = 0;       // its place in the order of intake
};

// An entry's text without the braces that wrap it whole (Tcl's quoting, however deep) and without
// blanks at either end; braces that are part of the name stay.
std::string strip_entry(std::string_view entry);

// The supported extensions, sorted, joined by ", ".
std::string supported_list();

// The entries kept: existing folders and existing files with a supported extension, made absolute,
// in the given order with repeats.
std::vector<std::filesystem::path> keep_entries(const std::vector<std::string>& entries);

// The folder that the parents of `kept` share; none when they share only the root (or nothing).
// Folder names are compared with their letter case, as the file system here tells them apart.
std::optional<std::filesystem::path> common_base(const std::vector<std::filesystem::path>& kept);

// Every supported file below `folder`, in sorted order (component by component, lower-cased). Links to
// folders are not entered and unreadable folders are passed over.
std::vector<std::filesystem::path> list_sorted_media(const std::filesystem::path& folder);

// The QuickItems of the kept paths: folders expanded, each with its output folder and relative path.
std::vector<QuickItem> expand_items(const std::vector<std::filesystem::path>& kept);

// A fresh quick-convert record of an item, before its probe.
FileRef quick_base(const QuickItem& item);
// The probed record; throws when the file cannot be read (its size).
FileRef quick_probe(const QuickItem& item, const Prober& probe);

// What a quick list knows of the outputs already at a fresh record's names, having no output
// record: for each container that several codecs share, the output at the name `s` gives the record
// in it, when there is one, with the codec `written` reads from it (probe.h written_codec), kept in
// the record's `_out_codecs`. A container of one codec leaves nothing to tell. Any thread.
using WrittenCodec = std::function<std::optional<std::string>(const std::filesystem::path&)>;
void note_standing_codecs(FileInfo& info, const NamingSettings& s, const WrittenCodec& written);

// The add-files worker: probes every item on the pool (and gives each record to `look`, when given,
// on the pool) and posts "add_file" and "scan_progress" per file as its probe ends, then "scan_done".
// Never throws.
void add_files_worker(const std::vector<QuickItem>& items, const Prober& probe, const MessageSink& post,
                      const std::function<void(FileInfo&)>& look = {});

}  // namespace qorconvert

namespace qorconvert {

// The folder proposed for the output of `source`: beside it, named after it with "_Convert".
std::filesystem::path convert_folder_for(const std::filesystem::path& source);

// A folder chosen as the source: one that ends in "_Convert" is taken back to the folder it was made
// for, when that folder exists (a folder really named so stays as it is).
std::string source_from_choice(const std::string& chosen);

// The text of the header's mode button: in quick mode "↩  Back to " and the folder list's folder name
// ("folder" when there is none), in folder mode with a quick list kept "⚡  Quick list (n)"; none
// when the button is hidden.
std::optional<std::string> mode_button_text(bool quick_mode, const std::optional<std::string>& folder_source,
                                            std::optional<std::size_t> quick_count);

// The patterns of the add-files dialog's media entry: every supported extension in character order,
// each also in upper case, as the dialog here tells letter case apart.
std::vector<std::string> dialog_patterns();

}  // namespace qorconvert
