// The file-information export's XLSX workbook, written here: the worksheet's XML made a run of rows
// at a time, the fixed parts around it, and the archive built with libzip (opened at the first
// workbook) and put in place as any file the user picks.
//
// Threads: any one thread per workbook; nothing here touches Tk.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qorconvert {

// Spreadsheet column letters of a 0-based column index: 0 "A", 25 "Z", 26 "AA"; "" below 0.
std::string col_letter(long long n);

// The XLSX cell values the workbook writer accepts.
using XlsxValue = std::variant<std::monostate, std::string, long long, double, bool>;

// The rows of a workbook one at a time: fills `row` with the next row and returns true, or returns
// false after the last. Called on the writing thread, in order, once per row.
using XlsxRowSource = std::function<bool(std::vector<XlsxValue>& row)>;
// A source over rows held in memory (which must outlive it).
XlsxRowSource xlsx_rows_of(const std::vector<std::vector<XlsxValue>>& rows);

// The worksheet XML (header row bold and frozen, AutoFilter over every column), made a run of rows
// at a time as it is read, so a table of any length is written without its text standing whole.
class XlsxSheetStream {
 public:
  XlsxSheetStream(const std::vector<std::string>& header, XlsxRowSource rows);
  // Copies up to `len` next bytes of the sheet to `out`; 0 once it has all been read.
  std::size_t read(char* out, std::size_t len);

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  enum class Stage { head, rows, tail, done };
  void refill();
  const std::vector<std::string>& header_;
  XlsxRowSource rows_;
  std::vector<XlsxValue> row_;
  Stage stage_ = Stage::head;
  std::string buf_;
  std::size_t pos_ = 0;
  long long last_row_ = 1;  // the header's
};

// The whole worksheet XML of these rows.
std::string xlsx_sheet_xml(const std::vector<std::string>& header,
                           const std::vector<std::vector<XlsxValue>>& rows);
// The five fixed parts, by entry name, in archive order (the worksheet follows them).
const std::vector<std::pair<std::string, std::string>>& xlsx_fixed_parts();

// Writes the workbook to `dest`. The archive is built beside `dest` under a temporary name and
// renamed over it once complete, so a failure leaves an existing file as it was. False with `error`.
bool write_xlsx(const std::string& dest, const std::vector<std::string>& header,
                const std::vector<std::vector<XlsxValue>>& rows, std::string* error);
// The same with the rows taken one at a time as the sheet is written: only the compressed archive
// is held. A row source that throws fails the write with its message.
bool write_xlsx(const std::string& dest, const std::vector<std::string>& header, XlsxRowSource rows,
                std::string* error);

}  // namespace qorconvert
