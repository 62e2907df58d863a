/*
 * Turns the scan's and conversion's counts, statuses and fractions into the texts the user reads:
 * status lines, message boxes, report segments and clipboard text. Apart from FileFractions, which
 * remembers how far each file has come, the functions work from their arguments alone and keep
 * nothing between calls. During a run, progress_after_status gives the fraction a status implies
 * and convert_progress sums the fractions into a bar and a line. At the end summarize_batch counts
 * the outcomes and summary_line words them.
 */
#include "qorconvert/core/status_pump.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/messages.h"
#include "qorconvert/core/definitions.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorconvert {

namespace {

// The doubled spaces matter beyond looks: keep_counts_with_nouns takes a number followed by two
// spaces as one with no noun after it.
constexpr std::string_view SEP = "  \u00b7  ";

using platform::Overloaded;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The last `n` characters (code points) of `s`.
std::string_view last_chars(std::string_view s, std::size_t n) {
  const std::size_t total = text::code_point_count(s);
  if (total <= n) return s;
  // Code points differ in byte length, so the cut is found by stepping over the leading ones. For
  // "añb" and n = 2, total is 3, one is skipped and "ñb" is returned; a cut by bytes could split a
  // character.
  std::size_t skip = total - n;
  std::size_t pos = 0;
  while (skip-- > 0)
    text::next_code_point(s, pos);
  return s.substr(pos);
}

}  // namespace

// There is no catch-all case, so a new message type in the variant fails to compile until it is
// named here. The views point at string literals and stay valid after the message is gone.
std::string_view message_kind(const StatusMessage& msg) {
  return std::visit(Overloaded{
                        [](const AddFileMsg&) { return std::string_view("add_file"); },
                        [](const ScanRemovedMsg&) { return std::string_view("scan_removed"); },
                        [](const StatusTextMsg&) { return std::string_view("status_text"); },
                        [](const CsvDoneMsg&) { return std::string_view("csv_done"); },
                        [](const ScanProgressMsg&) { return std::string_view("scan_progress"); },
                        [](const ScanDoneMsg&) { return std::string_view("scan_done"); },
                        [](const ConvertStartMsg&) { return std::string_view("convert_start"); },
                        [](const FileProgressMsg&) { return std::string_view("file_progress"); },
                        [](const FileStatusMsg&) { return std::string_view("file_status"); },
                        [](const ConvertDoneMsg&) { return std::string_view("convert_done"); },
                    },
                    msg);
}

// ---- Scan and export lines -----------------------------------------------------------------------

long long scan_progress_pct(long long done, long long total) {
  // A total of 0 would divide by zero below. The result is cut off, not rounded: 2 of 3 gives 66.
  if (total == 0) return 0;
  return text::trunc_to_int(static_cast<double>(done) * 100.0 / static_cast<double>(total)).value_or(0);
}

std::string scan_progress_line(bool quick_mode, long long done, long long total) {
  return std::string(quick_mode ? "Reading\u2026 " : "Scanning\u2026 ") + std::to_string(done) + "/" +
         std::to_string(total);
}

std::string scan_done_line(bool quick_mode, std::size_t renamings) {
  std::string line = quick_mode ? "Ready" : "Scan complete";
  if (renamings > 0) {
    line += std::string(SEP) + std::to_string(renamings) + " name conflict(s) resolved" + std::string(SEP) +
            "click to view";
  }
  return line;
}

std::string csv_done_line(std::string_view dest, long long n) {
  return "Exported \u2014 " + std::to_string(n) + " file(s)" + std::string(SEP) + std::string(dest);
}

std::string csv_done_box_text(std::string_view dest, long long n) {
  return "Exported info for " + std::to_string(n) + " file(s) to:\n" + std::string(dest);
}

// ---- Conversion progress -------------------------------------------------------------------------

double clamp_fraction(double frac) {
  // NaN needs its own test: it compares false with both bounds and would otherwise be returned as
  // it came.
  if (std::isnan(frac) || frac < 0.0) return 0.0;
  return frac > 1.0 ? 1.0 : frac;
}

// The fraction is shown as given, with no clamping here: copying at 0.42 gives "Copying  42%".
// Dots at the end of the label are dropped so that the percentage follows the bare word.
std::string progress_cell(bool copying, double frac) {
  std::string label(copying ? std::string_view("Copying") : STATUS_CONVERTING);
  while (!label.empty() && label.back() == '.')
    label.pop_back();
  return label + "  " + text::format_fixed(frac * 100, 0) + "%";
}

// None means the stored fraction should stay as it is. Errors, manual and skipped files also give
// 1.0, since the batch is through with them and the bar must still reach its end. A converting
// status gives 0.0 just for a file without a fraction, so a repeated one doesn't throw progress
// back.
std::optional<double> progress_after_status(std::string_view status, std::optional<double> current) {
  if (status == STATUS_DONE || status == STATUS_ERROR || status == STATUS_MANUAL ||
      status == STATUS_SKIPPED) {
    return 1.0;
  }
  if (status == STATUS_CONVERTING && !current) return 0.0;
  return std::nullopt;
}

std::string convert_start_line(long long total) {
  return "Converting 0 / " + std::to_string(total);
}

// The total is passed apart from the fractions, so files that have none yet still weigh in as
// zero. Fractions 1.0 and 0.5 with a total of 4 give a bar of 37.5 and "Converting 1 / 4".
std::optional<ConvertProgress> convert_progress(std::span<const double> fractions, long long total) {
  if (total == 0) return std::nullopt;
  ConvertProgress p;
  double sum = 0.0;
  for (double v : fractions) {
    sum += v;
    if (v >= 1.0) ++p.finished;
  }
  // The cap holds the bar at 100 if the fractions add up to more than the total.
  p.bar = std::min(100.0, 100.0 * sum / static_cast<double>(total));
  p.line = "Converting " + std::to_string(p.finished) + " / " + std::to_string(total);
  return p;
}

std::optional<double> FileFractions::get(const FileInfo* file) const {
  const auto it = index_.find(file);
  if (it == index_.end()) return std::nullopt;
  return values_[it->second];
}

// The file must have been set before: the map's at throws for a missing key, where get returns
// none.
double FileFractions::at(const FileInfo* file) const {
  return values_[index_.at(file)];
}

// values_ and files_ run in parallel, and index_ maps each file to its position in both. The size
// before the push is the new file's position; emplace changes nothing for a known file, whose
// value is then overwritten in place.
void FileFractions::set(const FileInfo* file, double fraction) {
  const auto [it, added] = index_.emplace(file, values_.size());
  if (!added) {
    values_[it->second] = fraction;
    return;
  }
  values_.push_back(fraction);
  files_.push_back(file);
}

void FileFractions::erase(const FileInfo* file) {
  const auto it = index_.find(file);
  if (it == index_.end()) return;
  // The last file's fraction takes the place of the one that goes.
  const std::size_t at = it->second;
  // The position was copied out first, because erasing invalidates the iterator.
  index_.erase(it);
  // Skipped when the erased file is itself the last: writing index_ here would put the file just
  // removed back into the map. Filling the gap from the end avoids shifting, but the order of
  // files is not kept.
  if (at + 1 != values_.size()) {
    values_[at] = values_.back();
    files_[at] = files_.back();
    index_[files_[at]] = at;
  }
  values_.pop_back();
  files_.pop_back();
}

void FileFractions::clear() {
  values_.clear();
  files_.clear();
  index_.clear();
}

// ---- Batch completion ----------------------------------------------------------------------------

BatchSummary summarize_batch(std::span<const FileOutcome> files) {
  // not_reached is not counted here, though summary_line reads it, so the caller has to fill it
  // in.
  BatchSummary s;
  long long done = 0;
  std::vector<std::pair<std::string, long long>> reasons;  // in the order first met
  for (const FileOutcome& f : files) {
    if (f.status == STATUS_DONE) {
      ++done;
      if (f.dxv_copied) ++s.copied;
      if (!f.recode_reason.empty()) {
        ++s.recoded;
        auto it = std::find_if(reasons.begin(), reasons.end(),
                               [&](const auto& r) { return r.first == f.recode_reason; });
        if (it == reasons.end()) {
          reasons.emplace_back(f.recode_reason, 1);
        } else {
          ++it->second;
        }
      }
    } else if (f.status == STATUS_ERROR) {
      ++s.errors;
    } else if (f.status == STATUS_MANUAL) {
      ++s.manual;
    } else if (f.status == STATUS_SKIPPED) {
      ++s.skipped;
    }
    // Kept files and refused keys are noted whatever the status, so such a file can also appear in
    // one of the counts above.
    if (f.kept) s.kept.push_back(f.rel_path);
    if (f.key_refused) ++s.key_refused;
  }
  // Copied files have the done status too and are taken out here. Re-encoded ones stay in, so they
  // count both as converted and as recoded.
  s.converted = done - s.copied;
  long long best = 0;
  for (const auto& [reason, count] : reasons) {
    // The strict comparison lets the reason met first win a tie: A, B, B, A gives A.
    if (count > best) {
      best = count;
      s.recode_reason = reason;
    }
  }
  return s;
}

std::string summary_line(bool cancelled, const BatchSummary& s) {
  // Cancelling takes precedence: a cancelled batch isn't called stopped early, and its unreached
  // files are not mentioned.
  const bool early = !cancelled && s.not_reached > 0;
  std::string line = cancelled ? "Cancelled" : early ? "Stopped early" : "Done";
  line += std::string(SEP) + std::to_string(s.converted) + " converted" + std::string(SEP) +
          std::to_string(s.copied) + " copied" + std::string(SEP) + std::to_string(s.skipped) + " skipped" +
          std::string(SEP) + std::to_string(s.errors) + " errors" + std::string(SEP) +
          std::to_string(s.manual) + " manual";
  if (s.recoded > 0) {
    line += std::string(SEP) + std::to_string(s.recoded) + " re-encoded not copied (" + s.recode_reason + ")";
  }
  if (!s.kept.empty()) line += std::string(SEP) + std::to_string(s.kept.size()) + " kept (not overwritten)";
  if (s.key_refused > 0) line += std::string(SEP) + std::to_string(s.key_refused) + " key matte(s) not written";
  if (early) line += std::string(SEP) + std::to_string(s.not_reached) + " not reached";
  return line;
}

// Puts a no-break space between a count and the word after it, so that wrapping can't part them:
// "3 copied" stays together. Digits inside a word, as in "h264", don't count, since a number must
// start the line or follow a space.
std::string keep_counts_with_nouns(std::string_view line) {
  std::string out;
  // A no-break space takes two bytes in UTF-8 where the plain one took one; the extra 8 leaves
  // room for eight of them.
  out.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (digit && (i == 0 || line[i - 1] == ' ')) {
      std::size_t end = i;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
      out.append(line.substr(i, end - i));
      if (end + 1 < line.size() && line[end] == ' ' && line[end + 1] != ' ') {
        out += "\u00a0";
        ++end;
      }
      // The loop's own increment then lands on the first character not yet handled.
      i = end - 1;
      continue;
    }
    out += line[i];
  }
  return out;
}

// At most 8 paths are listed, while the count covers them all: 9 files give 8 paths and an
// ellipsis.
std::string kept_box_text(std::span<const std::string> kept) {
  std::string out =
      std::to_string(kept.size()) + " file(s) were not converted because their output already exists:\n\n";
  for (std::size_t i = 0; i < kept.size() && i < 8; ++i) {
    if (i) out += "\n";
    out += kept[i];
  }
  if (kept.size() > 8) out += "\n\u2026";
  out +=
      "\n\nNothing was overwritten. To redo them, select them and use \"\u25b6 Selected\", or give them a "
      "_v2 "
      "suffix.";
  return out;
}

// ---- Attention and errors windows ----------------------------------------------------------------

std::optional<std::string> message_snippet(std::string_view file_status) {
  const std::string_view stripped = text::strip(file_status);
  if (stripped.empty()) return std::nullopt;
  // A long message keeps its end, not its beginning. It is copied because line breaks become
  // spaces below, which keeps the snippet on one line; the cut may leave spaces in front, hence
  // the second strip.
  std::string tail(last_chars(stripped, 2000));
  for (char& c : tail)
    if (c == '\n') c = ' ';
  return "    \u21b3 " + std::string(text::strip(tail));
}

// Zero counts are left out: 2, 0 and 5 give "2 error(s)  ·  5 not reached", and three zeros give
// an empty text.
std::string attention_count_line(std::size_t errors, std::size_t manual, std::size_t pending) {
  std::vector<std::string> pieces;
  if (errors) pieces.push_back(std::to_string(errors) + " error(s)");
  if (manual) pieces.push_back(std::to_string(manual) + " manual");
  if (pending) pieces.push_back(std::to_string(pending) + " not reached");
  return join(pieces, SEP);
}

namespace {

void add_items(std::vector<ReportText>& out, std::span<const ReportItem> items, const char* tag,
               bool messages) {
  for (const ReportItem& item : items) {
    out.push_back({"  " + item.rel_path + "\n", tag});
    if (!messages) continue;
    if (std::optional<std::string> snippet = message_snippet(item.file_status)) {
      out.push_back({*snippet + "\n", "errmsg"});
    }
  }
}

void add_section(std::vector<ReportText>& out, const char* hdr, std::span<const ReportItem> items,
                 const char* tag) {
  if (items.empty()) return;
  out.push_back({"\n" + std::string(hdr) + "\n", "hdr"});
  // Comparing through string_view compares the characters; two plain char pointers would compare
  // addresses. Messages are thus shown under the error section alone.
  add_items(out, items, tag, std::string_view(tag) == "error");
}

}  // namespace

std::vector<ReportText> attention_report(std::span<const ReportItem> errors,
                                         std::span<const ReportItem> manual,
                                         std::span<const ReportItem> pending) {
  std::vector<ReportText> out;
  add_section(out, "ERRORS", errors, "error");
  add_section(out, "MANUAL (alpha)", manual, "manual");
  add_section(out, "NOT REACHED", pending, "pend");
  return out;
}

std::string errors_count_line(std::size_t failed) {
  return std::to_string(failed) + " file(s) failed";
}

std::vector<ReportText> errors_report(std::span<const ReportItem> failed) {
  std::vector<ReportText> out;
  add_items(out, failed, "error", true);
  return out;
}

// Unlike the windows' snippets, the status is copied whole, with its line breaks, so one file may
// span several lines.
std::string errors_clipboard(std::span<const ReportItem> failed) {
  std::string out;
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i) out += "\n";
    out += failed[i].rel_path + ": " + failed[i].file_status;
  }
  return out;
}

}  // namespace qorconvert
