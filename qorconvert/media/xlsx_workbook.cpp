/*
 * Turns a table of typed cells into an XLSX file: an XlsxSheetStream makes the worksheet XML piece
 * by piece, and libzip packs it with the fixed parts. write_xlsx drives the whole path. It loads
 * libzip, adds the fixed entries and then the sheet, and closes the archive, and during that close
 * read_sheet pulls rows through the stream. The finished bytes are read back from a memory buffer
 * and handed on to replace the destination. Everything given to libzip by pointer, the sheet state
 * above all, has to live until the archive is closed or discarded.
 */
#include "qorconvert/media/xlsx_workbook.h"

#include <zip.h>

#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/start_files.h"
#include "text/numbers.h"
#include "text/utf8.h"

namespace qorconvert {

// ---- XLSX --------------------------------------------------------------------------------------------

std::string col_letter(long long n) {
  // Column letters count in base 26 without a zero digit, so each round takes one off before
  // dividing. For index 27, n becomes 28: r = 27 % 26 = 1 gives "B", q = 1 gives "A" in the next
  // round, and the result is "AB". A negative index never enters the loop.
  std::string out;
  n += 1;
  while (n > 0) {
    const long long q = (n - 1) / 26, r = (n - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    n = q;
  }
  return out;
}

namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Used in two ways: as the r: namespace in the workbook part, and as the prefix that relationship
// types such as "/styles" are appended to.
constexpr const char* kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The ranges leave out most control characters, the surrogates D800 to DFFF, and FFFE and FFFF.
bool xml_char_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// & < > and CR become entities; characters that XML 1.0 does not allow (and bytes that are not UTF-8)
// become U+FFFD, so the part stays well-formed.
void append_escaped(std::string& out, std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    // ASCII is settled one byte at a time, since the characters that need an entity are all in
    // this range.
    if (b < 0x80) {
      ++pos;
      if (b == '&')
        out += "&amp;";
      else if (b == '<')
        out += "&lt;";
      else if (b == '>')
        out += "&gt;";
      else if (b == '\r')
        out += "&#13;";  // a raw CR would reach every XML reader as a line feed
      else if (xml_char_allowed(b))
        out += static_cast<char>(b);
      else
        out += "\xEF\xBF\xBD";
      continue;
    }
    // The start is kept because next_code_point moves pos past the sequence. The original bytes
    // are then copied without encoding them again: for "é", bytes C3 A9, start is 0, pos becomes 2
    // and both bytes go out.
    const std::size_t start = pos;
    const char32_t cp = text::next_code_point(s, pos);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || !xml_char_allowed(cp))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, pos - start));
  }
}

// Accepts an optional minus, at least one digit, and optionally a point with at least one digit
// after it: "-12.5" passes, while "", "-", ".5", "5.", "+1" and "1e3" do not. The limit of 14
// characters keeps the digits within the 15 that a double holds exactly, so a longer run of digits
// stays text and loses nothing.
bool number_text(std::string_view t) {
  if (t.empty() || t.size() >= 15) return false;
  std::size_t i = 0;
  if (t[0] == '-') ++i;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9')
    ++i;
  if (i == int_start) return false;
  if (i == t.size()) return true;
  if (t[i] != '.') return false;
  // The step past the point happens before the position is saved, so the last test can tell "5."
  // from "5.0".
  const std::size_t frac_start = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9')
    ++i;
  return i > frac_start && i == t.size();
}

// Writes one cell, numeric where the value allows it and inline text otherwise. Column ci counts
// from 0 and row ri from 1, so ci 2 and ri 5 give "C5". Style 0 is the default and is left out of
// the XML. An empty value leaves t empty and becomes an empty text cell.
void append_cell(std::string& out, std::size_t ci, long long ri, const XlsxValue& val, int style) {
  std::string ref = col_letter(static_cast<long long>(ci)) + std::to_string(ri);
  const std::string fmt = style != 0 ? " s=\"" + std::to_string(style) + "\"" : "";
  // Puts its text into the XML without escaping, so it may only be given digits, signs, points and
  // exponents.
  auto number = [&](const std::string& t) { out += "<c r=\"" + ref + "\"" + fmt + "><v>" + t + "</v></c>"; };
  std::string t;
  if (const bool* b = std::get_if<bool>(&val)) {
    t = *b ? "True" : "False";
  } else if (const long long* i = std::get_if<long long>(&val)) {
    return number(std::to_string(*i));
  } else if (const double* d = std::get_if<double>(&val)) {
    if (std::isfinite(*d)) return number(text::float_repr(*d));
    t = text::float_repr(*d);  // not a number a spreadsheet can hold: kept as its text
  } else if (const std::string* s = std::get_if<std::string>(&val)) {
    t = *s;
  }
  // Text that reads as a plain number is stored as one: the string "12.5" becomes a numeric cell
  // that can be sorted and summed. Header titles come through here too.
  if (number_text(t)) return number(t);
  // The text sits in the cell itself, so the archive needs no shared string table. The preserve
  // attribute keeps leading and trailing spaces.
  out += "<c r=\"" + ref + "\"" + fmt + " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  append_escaped(out, t);
  out += "</t></is></c>";
}

}  // namespace

XlsxSheetStream::XlsxSheetStream(const std::vector<std::string>& header, XlsxRowSource rows)
    : header_(header), rows_(std::move(rows)) {}

// Appends the next piece of the sheet to buf_ and moves stage_ forward: head, rows, tail, done. A
// call may add nothing, as when there are no rows, so an empty buffer does not mean the end; only
// Stage::done does.
void XlsxSheetStream::refill() {
  const std::size_t n = header_.size();
  switch (stage_) {
    case Stage::head: {
      buf_ += kDecl;
      buf_ += std::string("<worksheet xmlns=\"") + kMainNs + "\">";
      buf_ +=
          "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
          "activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A2\" "
          "sqref=\"A2\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
      buf_ += "<cols><col min=\"1\" max=\"1\" width=\"42\" customWidth=\"1\"/>";
      // A one-column table has no second range of columns.
      if (n >= 2) buf_ += "<col min=\"2\" max=\"" + std::to_string(n) + "\" width=\"16\" customWidth=\"1\"/>";
      buf_ += "</cols><sheetData><row r=\"1\">";
      // Style 1 is the second entry of cellXfs in xl/styles.xml, the one with the bold font.
      for (std::size_t ci = 0; ci < n; ++ci)
        append_cell(buf_, ci, 1, header_[ci], 1);
      buf_ += "</row>";
      stage_ = Stage::rows;
      return;
    }
    case Stage::rows: {
      static const XlsxValue kEmpty = std::string();
      // A run of rows at a time: each read hands libzip a buffer's worth, and the sheet never stands
      // whole in memory.
      while (buf_.size() - pos_ < kChunk) {
        // An empty function counts as a source without rows, since calling it would throw. row_ is
        // not cleared between calls, so a source finds the previous row's cells in it and has to
        // replace them all.
        if (!rows_ || !rows_(row_)) {
          // Rows already made in this run stay in buf_ and are read first; the closing tags come
          // with the next refill.
          stage_ = Stage::tail;
          return;
        }
        // The counter starts at 1 for the header, so the first data row is numbered 2.
        const long long ri = ++last_row_;
        buf_ += "<row r=\"" + std::to_string(ri) + "\">";
        // Every row gets as many cells as the header has: a short row is padded with empty text,
        // and values past the last column are dropped.
        for (std::size_t ci = 0; ci < n; ++ci)
          append_cell(buf_, ci, ri, ci < row_.size() ? row_[ci] : kEmpty, 0);
        buf_ += "</row>";
      }
      return;
    }
    case Stage::tail:
      // The filter range runs from the header to the last row written. With 3 columns and 10 data
      // rows it is "A1:C11". It can only be written here, as the number of rows is not known
      // earlier.
      buf_ += "</sheetData><autoFilter ref=\"A1:" + col_letter(static_cast<long long>(n) - 1) +
              std::to_string(last_row_) + "\"/></worksheet>";
      stage_ = Stage::done;
      return;
    case Stage::done:
      return;
  }
}

// Fills `out` completely as long as the sheet has more to give, calling refill as often as needed,
// so a count below len means the end was reached.
std::size_t XlsxSheetStream::read(char* out, std::size_t len) {
  std::size_t given = 0;
  while (given < len) {
    // The buffer is emptied only when every byte has been copied out, so refill starts with pos_
    // at 0. clear() usually keeps the capacity, which lets the next run reuse the memory.
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (stage_ == Stage::done) break;
      refill();
      continue;
    }
    const std::size_t take = std::min(len - given, buf_.size() - pos_);
    std::memcpy(out + given, buf_.data() + pos_, take);
    pos_ += take;
    given += take;
  }
  return given;
}

XlsxRowSource xlsx_rows_of(const std::vector<std::vector<XlsxValue>>& rows) {
  // The position lives inside the function object, so each source runs through the table once, and
  // a copy continues on its own from where it was copied. Rows are copied out and the table stays
  // unchanged.
  return [&rows, next = std::size_t{0}](std::vector<XlsxValue>& row) mutable {
    if (next == rows.size()) return false;
    row = rows[next++];
    return true;
  };
}

std::string xlsx_sheet_xml(const std::vector<std::string>& header,
                           const std::vector<std::vector<XlsxValue>>& rows) {
  // The stream keeps a reference to the header, and its source one to the rows; both outlive it
  // here.
  XlsxSheetStream stream(header, xlsx_rows_of(rows));
  std::string out;
  char chunk[1 << 16];
  while (const std::size_t got = stream.read(chunk, sizeof chunk))
    out.append(chunk, got);
  return out;
}

// Built at the first call and kept for the rest of the run. That lifetime matters: add_entry gives
// libzip pointers into these strings, and they are read only when the archive is closed.
const std::vector<std::pair<std::string, std::string>>& xlsx_fixed_parts() {
  static const std::vector<std::pair<std::string, std::string>> parts = [] {
    const std::string decl = kDecl;
    const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    std::vector<std::pair<std::string, std::string>> p;
    // Part names here must match the entry names below and the sheet's name in add_sheet. `ct` is
    // the common start of the three types, completed for example by "styles+xml".
    p.emplace_back("[Content_Types].xml",
                   decl +
                       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" "
                       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                       ct +
                       "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                       ct + "worksheet+xml\"/><Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct +
                       "styles+xml\"/></Types>");
    p.emplace_back("_rels/.rels", decl + "<Relationships xmlns=\"" + kRelNs +
                                      "\"><Relationship Id=\"rId1\" Type=\"" + kDocRel +
                                      "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    // The sheet's r:id is looked up in xl/_rels/workbook.xml.rels, where rId1 leads to sheet1.xml,
    // so both ids have to change together.
    p.emplace_back("xl/workbook.xml", decl + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kDocRel +
                                          "\"><sheets><sheet name=\"Files\" sheetId=\"1\" r:id=\"rId1\"/>"
                                          "</sheets></workbook>");
    p.emplace_back("xl/_rels/workbook.xml.rels",
                   decl + "<Relationships xmlns=\"" + kRelNs + "\"><Relationship Id=\"rId1\" Type=\"" +
                       kDocRel +
                       "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                       kDocRel + "/styles\" Target=\"styles.xml\"/></Relationships>");
    // Cells refer to cellXfs by position: 0 is plain, and 1 uses font 1, the bold one. A new
    // format belongs at the end, with the count raised, or the header's style would shift.
    p.emplace_back(
        "xl/styles.xml",
        decl + "<styleSheet xmlns=\"" + kMainNs +
            "\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz "
            "val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill "
            "patternType=\"none\"/></fill><fill><patternFill "
            "patternType=\"gray125\"/></fill></fills><borders "
            "count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
            "fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"2\"><xf numFmtId=\"0\" "
            "fontId=\"0\" "
            "fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" "
            "borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle "
            "name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>");
    return p;
  }();
  return parts;
}

namespace {

// libzip, opened at the first workbook: it brings the crypto library along, more than a megabyte and
// a half of the idle window's memory for a feature most runs never use.
struct ZipLib {
  // decltype takes each exact signature from zip.h without using the function itself, so the
  // program needs no link to libzip. A function added here also needs its line in zip_lib, or its
  // pointer stays null.
  decltype(&::zip_close) zip_close = nullptr;
  decltype(&::zip_discard) zip_discard = nullptr;
  decltype(&::zip_error_fini) zip_error_fini = nullptr;
  decltype(&::zip_error_init) zip_error_init = nullptr;
  decltype(&::zip_error_set) zip_error_set = nullptr;
  decltype(&::zip_error_to_data) zip_error_to_data = nullptr;
  decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
  decltype(&::zip_file_add) zip_file_add = nullptr;
  decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
  decltype(&::zip_set_file_compression) zip_set_file_compression = nullptr;
  decltype(&::zip_source_buffer) zip_source_buffer = nullptr;
  decltype(&::zip_source_buffer_create) zip_source_buffer_create = nullptr;
  decltype(&::zip_source_close) zip_source_close = nullptr;
  decltype(&::zip_source_error) zip_source_error = nullptr;
  decltype(&::zip_source_free) zip_source_free = nullptr;
  decltype(&::zip_source_function) zip_source_function = nullptr;
  decltype(&::zip_source_make_command_bitmap) zip_source_make_command_bitmap = nullptr;
  decltype(&::zip_source_keep) zip_source_keep = nullptr;
  decltype(&::zip_source_open) zip_source_open = nullptr;
  decltype(&::zip_source_read) zip_source_read = nullptr;
  decltype(&::zip_source_stat) zip_source_stat = nullptr;
  decltype(&::zip_stat_init) zip_stat_init = nullptr;
  decltype(&::zip_strerror) zip_strerror = nullptr;
};

// Looks up one symbol and stores it with the field's own type; false when the library does not
// have it.
template <class F>
bool bind(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  return fn != nullptr;
}

// Loads the library once; the static initialiser makes simultaneous first calls wait for each
// other. A failure is remembered as well, so a later call returns null without trying again. On
// success the handle stays open, because the stored pointers lead into the library.
const ZipLib* zip_lib() {
  static const ZipLib* loaded = []() -> const ZipLib* {
    void* handle = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static ZipLib lib;
    const bool ok =
        bind(handle, lib.zip_close, "zip_close") && bind(handle, lib.zip_discard, "zip_discard") &&
        bind(handle, lib.zip_error_fini, "zip_error_fini") &&
        bind(handle, lib.zip_error_init, "zip_error_init") &&
        bind(handle, lib.zip_error_set, "zip_error_set") &&
        bind(handle, lib.zip_error_to_data, "zip_error_to_data") &&
        bind(handle, lib.zip_error_strerror, "zip_error_strerror") &&
        bind(handle, lib.zip_file_add, "zip_file_add") &&
        bind(handle, lib.zip_open_from_source, "zip_open_from_source") &&
        bind(handle, lib.zip_set_file_compression, "zip_set_file_compression") &&
        bind(handle, lib.zip_source_buffer, "zip_source_buffer") &&
        bind(handle, lib.zip_source_buffer_create, "zip_source_buffer_create") &&
        bind(handle, lib.zip_source_close, "zip_source_close") &&
        bind(handle, lib.zip_source_error, "zip_source_error") &&
        bind(handle, lib.zip_source_free, "zip_source_free") &&
        bind(handle, lib.zip_source_function, "zip_source_function") &&
        bind(handle, lib.zip_source_make_command_bitmap, "zip_source_make_command_bitmap") &&
        bind(handle, lib.zip_source_keep, "zip_source_keep") &&
        bind(handle, lib.zip_source_open, "zip_source_open") &&
        bind(handle, lib.zip_source_read, "zip_source_read") &&
        bind(handle, lib.zip_source_stat, "zip_source_stat") &&
        bind(handle, lib.zip_stat_init, "zip_stat_init") && bind(handle, lib.zip_strerror, "zip_strerror");
    return ok ? &lib : nullptr;
  }();
  return loaded;
}

// Always returns false, so a caller can store libzip's message and fail in one statement. The
// message belongs to the archive and must be copied before zip_discard.
bool zip_failed(const ZipLib& z, zip_t* za, std::string* error) {
  if (error) *error = z.zip_strerror(za);
  return false;
}

// Adds the entry `name` read from `src` (the archive takes it over), deflated.
bool add_source(const ZipLib& z, zip_t* za, const char* name, zip_source_t* src, std::string* error) {
  // The sources are created with `za` as the place for errors, so the reason for a null one is
  // found there.
  if (!src) return zip_failed(z, za, error);
  const zip_int64_t idx = z.zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // zip_file_add takes the source over only when it succeeds; after a failure it still has to be
    // freed here. Past this point the archive owns it.
    z.zip_source_free(src);
    return zip_failed(z, za, error);
  }
  // Level 6: a fifth of level 9's time for a few per cent more bytes.
  if (z.zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6) != 0)
    return zip_failed(z, za, error);
  return true;
}

bool add_entry(const ZipLib& z, zip_t* za, const std::string& name, const std::string& data,
               std::string* error) {
  // The final 0 tells libzip not to free the data. It does not copy it either, so `data` must stay
  // unchanged until the archive is closed.
  return add_source(z, za, name.c_str(), z.zip_source_buffer(za, data.data(), data.size(), 0), error);
}

// The worksheet as libzip reads it: made row by row while the archive is written.
struct SheetSource {
  // The order of the fields matters, as write_xlsx fills them by position.
  const ZipLib& z;
  XlsxSheetStream stream;
  zip_error_t error;
  std::string failure;  // what a row source threw, for the caller's message
};

// The callback behind the sheet's source; `user` is the SheetSource given to zip_source_function.
// Opening does not rewind the stream, so the sheet can be read through only once. Freeing does
// nothing, as the SheetSource belongs to write_xlsx.
zip_int64_t read_sheet(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SheetSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_READ:
      try {
        return static_cast<zip_int64_t>(s->stream.read(static_cast<char*>(data), static_cast<std::size_t>(len)));
      } catch (const std::exception& e) {
        // Nothing may unwind through libzip.
        s->failure = e.what();
        // libzip learns of a failure from the -1 and then asks for the details with
        // ZIP_SOURCE_ERROR, which is answered from this error.
        s->z.zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      s->z.zip_stat_init(st);  // size unknown until the last row: nothing else is claimed
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return s->z.zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. Seeking is not offered, so libzip reads the sheet from front to
      // back; a newly handled command has to be listed here too.
      return s->z.zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                 ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      s->z.zip_error_set(&s->error, ZIP_ER_INVAL, 0);
      return -1;
  }
}

// Nothing is read yet: libzip keeps the address of `sheet` and calls read_sheet during zip_close.
bool add_sheet(const ZipLib& z, zip_t* za, SheetSource& sheet, std::string* error) {
  return add_source(z, za, "xl/worksheets/sheet1.xml", z.zip_source_function(za, read_sheet, &sheet), error);
}

}  // namespace

bool write_xlsx(const std::string& dest, const std::vector<std::string>& header,
                const std::vector<std::vector<XlsxValue>>& rows, std::string* error) {
  return write_xlsx(dest, header, xlsx_rows_of(rows), error);
}

bool write_xlsx(const std::string& dest, const std::vector<std::string>& header, XlsxRowSource rows,
                std::string* error) {
  const ZipLib* lib = zip_lib();
  if (!lib) {
    if (error) *error = "the zip library (libzip) cannot be loaded";
    return false;
  }
  const ZipLib& z = *lib;
  // The worksheet is made as libzip compresses it, so only its compressed bytes are ever held.
  SheetSource sheet{z, XlsxSheetStream(header, std::move(rows)), {}, {}};
  z.zip_error_init(&sheet.error);
  struct FiniSheet {
    SheetSource& s;
    ~FiniSheet() { s.z.zip_error_fini(&s.error); }
  } fini_sheet{sheet};
  // The archive is made in memory and saved as every file that matters is (atomic_write_file): a
  // failed write never costs the file already there, a read-only file is refused as the CSV export
  // refuses it, and a link, the mode and the owner stay.
  zip_error_t ze;
  z.zip_error_init(&ze);
  // Without initial data this is a memory buffer that grows as libzip writes the archive into it.
  zip_source_t* buffer = z.zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buffer) {
    if (error) *error = z.zip_error_strerror(&ze);
    z.zip_error_fini(&ze);
    return false;
  }
  z.zip_source_keep(buffer);  // the archive's close gives up its hold; the bytes are read after it
  // Gives up the hold taken by zip_source_keep on leaving the function, after the bytes have been
  // read back.
  struct Release {
    const ZipLib& z;
    zip_source_t* s;
    ~Release() { z.zip_source_free(s); }
  } release{z, buffer};
  zip_t* za = z.zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  if (!za) {
    if (error) *error = z.zip_error_strerror(&ze);
    z.zip_error_fini(&ze);
    return false;
  }
  z.zip_error_fini(&ze);
  bool ok = true;
  // After the first failure the && skips the remaining entries, so `error` keeps the first reason.
  for (const auto& [name, data] : xlsx_fixed_parts())
    ok = ok && add_entry(z, za, name, data, error);
  ok = ok && add_sheet(z, za, sheet, error);
  if (!ok) {
    z.zip_discard(za);
    return false;
  }
  // The real work happens here: libzip pulls the rows, compresses them and writes the archive into
  // the buffer. A failed close leaves the archive open, so it is discarded, after its message has
  // been copied.
  if (z.zip_close(za) != 0) {
    if (error) *error = sheet.failure.empty() ? std::string(z.zip_strerror(za)) : sheet.failure;
    z.zip_discard(za);
    return false;
  }
  std::string bytes;
  zip_stat_t st;
  z.zip_stat_init(&st);
  // The tests run in order: the size must be known before it is used, and the source must be open
  // before it can be read.
  if (z.zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || z.zip_source_open(buffer) != 0) {
    if (error) *error = z.zip_error_strerror(z.zip_source_error(buffer));
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t got = z.zip_source_read(buffer, bytes.data(), st.size);
  z.zip_source_close(buffer);
  // A short read would give a truncated archive, so anything but the full size is a failure and
  // `dest` is not touched.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    if (error) *error = "cannot build the workbook";
    return false;
  }
  return platform::replace_picked_file(dest, bytes, error);
}

}  // namespace qorconvert
