// The file-information export: a full ffprobe of each listed file reduced to seventeen text details,
// the 26-column table built from them and the list's own knowledge of the file, and its two writers,
// CSV and an XLSX workbook (qorconvert/media/xlsx_workbook).
//
// Threads: the writers run on the export's worker thread, the probes on a pool it starts; nothing here
// touches Tk or the application object. ExportRows are snapshots taken on the UI thread at the click, so the
// worker never reads a FileInfo that the UI thread may be changing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cancel.h"
#include "qorconvert/media/xlsx_workbook.h"

namespace qorconvert {

// The seventeen details of one file, each empty when it could not be determined; keys in this order.
class ProbeDetails {
 public:
  static constexpr std::size_t kCount = 17;
  static const std::array<std::string_view, kCount>& keys();

  ProbeDetails() = default;
  // The value of `key`; throws std::out_of_range for a key that is not one of the seventeen.
  std::string& operator[](std::string_view key);
  const std::string& at(std::string_view key) const;
  bool all_empty() const;

 private:
  std::array<std::string, kCount> values_{};
};

// Reduces an ffprobe JSON report (the standard output, any bytes) to its details. A report that does
// not parse gives all fields empty; one that goes wrong half-way keeps the fields set before.
// `still_turn` is the turn of a JPEG's orientation (probe.h jpeg_orientation), which the report's
// stream list does not show; it counts when the stream names no turn of its own.
ProbeDetails probe_details_from_report(std::string_view report, int still_turn = 0);

// Runs `ffprobe -v quiet -print_format json -show_format -show_streams <path>` and reduces its output.
// No ffprobe, a program that cannot start, a time-out (the process group is killed) or a cancel give
// the all-empty record, as does a pipe, device or folder (never run). A relative path reaches ffprobe as "file:<path>", so it is never read as an
// option or a protocol.
ProbeDetails probe_full(const std::optional<std::string>& ffprobe_path, const std::string& path,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30),
                        const platform::CancelToken* cancel = nullptr);

// One cell of the export: text, or a whole number (the byte count).
using ExportValue = std::variant<std::string, long long>;

// What the export needs of one list entry, copied on the UI thread at the click.
struct ExportSource {
  std::string rel_path;
  std::string path;
  long long size = 0;
  std::string size_readable;  // the list's size text of `size`
  std::string codec_label;    // the list's codec column
  std::string status;
};

// The 26 header texts in column order.
const std::vector<std::string>& export_headers();
// The 26 values of one file's row.
std::vector<ExportValue> export_row(const ExportSource& src, const ProbeDetails& probe);

// The "folder", "name" and "ext" columns of a relative path ('/' separates folders).
std::string export_folder(std::string_view rel_path);
std::string export_name(std::string_view rel_path);
std::string export_ext(std::string_view rel_path);

// The CSV text: UTF-8 with a byte-order mark, fields quoted only when they hold a comma, a double
// quote, CR or LF, every record ending in CR LF. Text that a spreadsheet would take for a formula
// (first character = + - @ TAB CR) gets a leading apostrophe; bytes that are not UTF-8 become U+FFFD.
std::string export_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<ExportValue>>& rows);

// Writes the CSV text to `dest` as write_xlsx writes the workbook (qorconvert/media/xlsx_workbook.h).
bool write_csv(const std::string& dest, const std::vector<std::string>& header,
               const std::vector<std::vector<ExportValue>>& rows, std::string* error);

// What a run reports; called on the worker thread.
struct ExportReport {
  std::function<void(std::string)> status_text;
  std::function<void(std::string dest, long long n)> done;
};

// One whole export: probes the files PROBE_WORKERS at a time (the scan's pool size), posting
// "Exporting … k / n" after every fifth finished file and the last, then writes `dest` as CSV (fmt
// "csv") or XLSX with the rows in the order of `files`. A cancel stops it before the next file;
// nothing is then written and the report says how many files from the top of the list were done.
// A write that fails reports "Export failed: " and why, naming `dest` ("list.csv was not written:
// the disk is full (No space left on device)"); the file there stays as it was.
void run_export(const std::string& dest, const std::vector<ExportSource>& files, const std::string& fmt,
                const std::optional<std::string>& ffprobe_path, const platform::CancelToken& cancel,
                const ExportReport& report,
                std::chrono::milliseconds probe_timeout = std::chrono::seconds(30));

// The export threads of one application. Each export runs on a thread of its own; destroying the
// object cancels those still running (their ffprobe is killed) and waits for them, so no thread
// outlives the queue it posts to.
class ExportWorkers {
 public:
  ExportWorkers() = default;
  ExportWorkers(const ExportWorkers&) = delete;
  ExportWorkers& operator=(const ExportWorkers&) = delete;
  ~ExportWorkers();

  // Starts `body` with this object's cancel token; threads that have ended are reaped first.
  void start(std::function<void(const platform::CancelToken&)> body);
  void cancel_and_join();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  platform::CancelToken cancel_;
  std::mutex mutex_;
  std::list<Worker> workers_;  // guarded by mutex_
};

}  // namespace qorconvert
