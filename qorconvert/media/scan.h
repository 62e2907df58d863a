// The folder scan: listing a source folder's media files at every depth, pairing them with the
// output record's entries, probing them on a pool of workers and handing each finished record on.
// Also the worker pool that the quick-convert intake shares.
//
// Threads: the functions run on the caller's thread (the scan worker); the probes run on the pool's
// threads and touch nothing shared. Results reach the caller's `post` in the order the probes finish.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qorconvert/media/manifest.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/core/records.h"

namespace qorconvert {

// How many probes run at once.
inline constexpr int PROBE_WORKERS = 8;

using Prober = std::function<ProbeResult(const std::filesystem::path&)>;
// Whether the source of a probed record, whose output the output record marks as ending early,
// still ends early (engine's source_ends_early); none asks nothing, and the mark stands.
using ShortCheck = std::function<bool(const FileInfo&)>;
using MessageSink = std::function<void(StatusMessage)>;

// Whether a file name's extension (any letter case) is one the converter takes.
bool is_media_name(const std::filesystem::path& name);

// Every file at any depth below `src` whose name has a supported extension, in the order the file
// system lists them. Links to folders are not entered (so a link loop ends), and a folder that cannot
// be read is passed over.
std::vector<std::filesystem::path> list_media(const std::filesystem::path& src);

// One file to probe.
struct ScanItem {
  std::filesystem::path file;
  std::string rel;                    // relative to the scanned folder
  std::filesystem::path provisional;  // output path shown while the scan runs
  ManifestEntry entry;                // its checked record entry (empty when none)
};

// The output path a file has while the scan runs: the recorded output (absolute as it stands,
// relative below `output_root`), else `output_root`/<relative folder>/<stem>.mov.
std::filesystem::path provisional_output(const std::string& rel, const ManifestEntry& entry,
                                         const std::filesystem::path& output_root);

struct ScanPlan {
  std::vector<ScanItem> items;
  std::map<std::string, std::string> removed;  // record key -> relative path of each removed file
  std::string record_notice;                   // the record could not be read: the line that says so
};
// Lists `src` and reads its output record: the files to probe and the files the record removes.
ScanPlan plan_scan(const std::filesystem::path& src, const std::filesystem::path& output_root);

// Writes the probe's values into a record.
void apply_probe(FileInfo& info, const ProbeResult& r);

// The size of a source as its record keeps it; throws std::runtime_error when it has none: with
// NOT_A_REGULAR_FILE for a pipe, a device, a socket or a folder, with the system's words when it is
// gone.
long long source_size(const std::filesystem::path& file);
// The record of one probed file; throws when the file cannot be read (source_size). An output the
// record marks as ending early, whose source `still_short` finds whole now (mended or replaced
// since), is to be converted again: Pending, and replaced on purpose (`_force`), the mark kept in the
// record until then, so that a start before that still knows the output for what it is.
FileRef probe_file(const ScanItem& item, const Prober& probe, const ShortCheck& still_short = {});
// The record of a file whose probe failed with `what`.
FileRef scan_error_record(const ScanItem& item, const std::string& what);

// Runs make(0..count-1) on up to `threads` threads and hands each result to `collect` on the calling
// thread as it finishes: the record, or none and the text of what `make` threw.
void run_probe_pool(std::size_t count, int threads, const std::function<FileRef(std::size_t)>& make,
                    const std::function<void(std::size_t, FileRef, const std::string& error)>& collect);

// The whole scan worker: "add_file" and "scan_progress" per file as its probe ends, then
// "scan_removed" and "scan_done" (with the plan's record notice). Never throws.
void scan_folder(const std::filesystem::path& src, const std::filesystem::path& output_root,
                 const Prober& probe, const MessageSink& post, const ShortCheck& still_short = {});

}  // namespace qorconvert
