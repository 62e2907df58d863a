// The workers' messages to the UI thread and the rules the status pump applies to them: the
// status-line texts, the per-file progress cell, the overall progress, the batch summary and the
// contents of the attention and conversion-errors windows. Nothing here touches Tk, so the rules are
// tested without a display; the application object's pump applies them to its widgets.
//
// Threads: the message structs travel from any worker to the UI thread by value; a FileInfo in a
// message is the very record of the list (shared, not copied). Every function is pure.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qorconvert {

struct FileInfo;
// The record of one file of the list, shared between the list, the workers and the messages.
using FileRef = std::shared_ptr<FileInfo>;

// ---- Messages -------------------------------------------------------------------------------------

// "add_file": a record just appended to the list.
struct AddFileMsg {
  FileRef info;
};
// "scan_progress": files handled so far and files to handle.
struct ScanProgressMsg {
  long long done = 0;
  long long total = 0;
};
// "scan_removed": output-record key -> relative path of the files the record marks as removed;
// none gives an empty map.
struct ScanRemovedMsg {
  std::optional<std::map<std::string, std::string>> removed;
};
// "scan_done": the last message of a scan or add run, with a line the status line shows below its
// own (the output record could not be read), or none.
struct ScanDoneMsg {
  std::string notice;
};
// "status_text": a line for the status line.
struct StatusTextMsg {
  std::string text;
};
// "csv_done": the written export file and the number of files in it.
struct CsvDoneMsg {
  std::string dest;
  long long n = 0;
};
// "convert_start": the first message of a batch.
struct ConvertStartMsg {
  long long total = 0;
};
// "file_progress": the fraction of one file done (0 to 1, may overshoot).
struct FileProgressMsg {
  FileRef info;
  double frac = 0.0;
};
// "file_status": a file's new status text and its note (error or detail; may be empty).
struct FileStatusMsg {
  FileRef info;
  std::string status;
  std::string note;
  // With "Done": the file the route wrote, when the route names it (a copy, a Media Encoder result);
  // the UI thread keeps it as the record's output_path and records it. Workers never write those
  // keys of the record themselves.
  std::optional<std::string> output = std::nullopt;
  // With "Done": the key matte the route wrote beside the output (the UI thread keeps it in the
  // record, so that a later forced conversion may replace it), and whether a matte that was asked
  // for was refused because another file stands at its name.
  std::optional<std::string> key_output = std::nullopt;
  bool key_refused = false;
};
// "convert_done": the last message of a batch.
struct ConvertDoneMsg {};

using StatusMessage =
    std::variant<AddFileMsg, ScanRemovedMsg, StatusTextMsg, CsvDoneMsg, ScanProgressMsg, ScanDoneMsg,
                 ConvertStartMsg, FileProgressMsg, FileStatusMsg, ConvertDoneMsg>;

// The kind's name: "add_file", "scan_progress", ...
std::string_view message_kind(const StatusMessage& msg);

// ---- Scan and export lines -----------------------------------------------------------------------

// done x 100 / total in real arithmetic, cut toward zero; 0 when total is 0.
long long scan_progress_pct(long long done, long long total);
// "Reading… 12/340" in quick-convert mode, else "Scanning… 12/340".
std::string scan_progress_line(bool quick_mode, long long done, long long total);
// "Ready" or "Scan complete", with "  ·  N name conflict(s) resolved  ·  click to view" when N > 0.
std::string scan_done_line(bool quick_mode, std::size_t renamings);
// "Exported — N file(s)  ·  dest".
std::string csv_done_line(std::string_view dest, long long n);
// "Exported info for N file(s) to:\ndest".
std::string csv_done_box_text(std::string_view dest, long long n);

// ---- Conversion progress -------------------------------------------------------------------------

// frac held within 0.0 and 1.0 (a NaN counts as 0.0).
double clamp_fraction(double frac);
// "Converting  42%" or "Copying  42%": the fraction as sent, times 100, to a whole number (halves to
// even).
std::string progress_cell(bool copying, double frac);
// The file's progress entry after a "file_status": 1.0 for Done, Error, Manual and Skipped; 0.0 for
// Converting when it has none yet; otherwise unchanged (none: leave the entry as it is).
std::optional<double> progress_after_status(std::string_view status, std::optional<double> current);
// "Converting 0 / N".
std::string convert_start_line(long long total);

struct ConvertProgress {
  double bar = 0.0;        // 0 to 100
  long long finished = 0;  // entries at 1.0 or more
  std::string line;        // "Converting 3 / 12"
};
// The overall bar and batch line from the per-file fractions; none while total is 0.
std::optional<ConvertProgress> convert_progress(std::span<const double> fractions, long long total);

// The fraction done of each file of the running or last batch, by record, held side by side: the
// overall bar sums them after every burst of reports, and a sum over a batch of many thousand files
// in one block of memory costs what a short walk of a map costs. UI thread.
class FileFractions {
 public:
  // The file's fraction; at() throws std::out_of_range for a file that has none.
  std::optional<double> get(const FileInfo* file) const;
  double at(const FileInfo* file) const;
  void set(const FileInfo* file, double fraction);
  void erase(const FileInfo* file);
  void clear();
  std::size_t size() const { return values_.size(); }
  // Every file's fraction, in no order of the files'.
  std::span<const double> values() const { return values_; }

 private:
  std::vector<double> values_;
  std::vector<const FileInfo*> files_;  // whose each value is
  std::unordered_map<const FileInfo*, std::size_t> index_;
};

// ---- Batch completion ----------------------------------------------------------------------------

// What the completion reads of one file of the list.
struct FileOutcome {
  std::string status;
  std::string rel_path;
  bool dxv_copied = false;
  bool kept = false;  // its existing output was left untouched
  std::string recode_reason;
  bool key_refused = false;  // its key matte was not written: another file has its name
};

struct BatchSummary {
  long long converted = 0;
  long long copied = 0;
  long long skipped = 0;
  long long errors = 0;
  long long manual = 0;
  std::vector<std::string> kept;  // rel_path of the kept files, in list order
  long long recoded = 0;
  std::string recode_reason;  // the most common reason (the first met among equals)
  long long key_refused = 0;
  // Files of the batch it ended without reaching (set by the caller, who knows the batch).
  long long not_reached = 0;
};
// The counts over the whole list, in list order.
BatchSummary summarize_batch(std::span<const FileOutcome> files);
// "Done  ·  3 converted  ·  1 copied  ·  2 skipped  ·  0 errors  ·  0 manual", "Cancelled" in front
// after a cancel, with the re-encoded, kept and "N key matte(s) not written" parts when there are any.
// A batch that ended with files it did not reach, uncancelled, is "Stopped early" with "N not
// reached" last: "Done" only when every file of the batch had its turn.
std::string summary_line(bool cancelled, const BatchSummary& s);
// `line` with each count bound to the word after it by a no-break space (U+00A0), so that where the
// line wraps "3" never ends one line with "converted" opening the next. A count is a run of digits at
// the start or after a blank; one followed by two blanks or by nothing stays as it is.
std::string keep_counts_with_nouns(std::string_view line);
// The text of the "Existing Files Kept" box: the count, at most 8 paths, "…" beyond them.
std::string kept_box_text(std::span<const std::string> kept);

// ---- Attention and errors windows ----------------------------------------------------------------

// One file as a result window lists it.
struct ReportItem {
  std::string rel_path;
  std::string file_status;
};
// A run of text of a result window with its tag ("hdr", "error", "manual", "pend", "errmsg").
struct ReportText {
  std::string text;
  std::string tag;
};

// The message line of a failed file: "    ↳ " and the last 2000 characters of its stripped text with
// line feeds as blanks, stripped again; none for an empty text.
std::optional<std::string> message_snippet(std::string_view file_status);

// "2 error(s)  ·  1 manual  ·  3 not reached" (empty lists left out).
std::string attention_count_line(std::size_t errors, std::size_t manual, std::size_t pending);
// The sections "ERRORS", "MANUAL (alpha)" and "NOT REACHED", each after an empty line; only the
// failed files get message lines.
std::vector<ReportText> attention_report(std::span<const ReportItem> errors,
                                         std::span<const ReportItem> manual,
                                         std::span<const ReportItem> pending);

// "N file(s) failed".
std::string errors_count_line(std::size_t failed);
// Path and message lines of the failed files, without headings.
std::vector<ReportText> errors_report(std::span<const ReportItem> failed);
// "rel: whole message" per file, joined by line feeds, no line feed after the last.
std::string errors_clipboard(std::span<const ReportItem> failed);

}  // namespace qorconvert
