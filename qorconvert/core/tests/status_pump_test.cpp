// The status pump's rules: message kinds, status-line texts, the progress cell and overall bar, the
// batch summary and the result windows' contents. Arithmetic is checked against python3.
#include "qorconvert/core/status_pump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/records.h"
#include "qorconvert/tests/test_support.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace qorconvert {
namespace {

TEST(StatusPumpMessages, EachKindHasItsName) {
  // Each struct converts to StatusMessage as it enters the table, so the loop below calls
  // message_kind through that one type for all of them. The expected names are plain literals and
  // must match letter for letter.
  const std::pair<StatusMessage, const char*> cases[] = {
      {AddFileMsg{}, "add_file"},
      {ScanRemovedMsg{}, "scan_removed"},
      {StatusTextMsg{"x"}, "status_text"},
      {CsvDoneMsg{"/a.csv", 2}, "csv_done"},
      {ScanProgressMsg{1, 2}, "scan_progress"},
      {ScanDoneMsg{}, "scan_done"},
      {ConvertStartMsg{3}, "convert_start"},
      {FileProgressMsg{}, "file_progress"},
      {FileStatusMsg{}, "file_status"},
      {ConvertDoneMsg{}, "convert_done"},
  };
  for (const auto& [msg, kind] : cases)
    EXPECT_EQ(message_kind(msg), kind);
}

// The leading flag picks the wording: "Reading" against "Scanning", and "Ready" against "Scan
// complete". A conflict count above zero adds the two middle parts, while zero leaves the bare
// word.
TEST(StatusPumpLines, ScanExportAndStartTexts) {
  EXPECT_EQ(scan_progress_line(false, 12, 340), "Scanning\u2026 12/340");
  EXPECT_EQ(scan_progress_line(true, 12, 340), "Reading\u2026 12/340");
  EXPECT_EQ(scan_done_line(true, 2), "Ready  \u00b7  2 name conflict(s) resolved  \u00b7  click to view");
  EXPECT_EQ(scan_done_line(false, 0), "Scan complete");
  EXPECT_EQ(scan_done_line(true, 0), "Ready");
  // The count before the path in both, although the message carries the path first.
  EXPECT_EQ(csv_done_line("/out/info.xlsx", 7), "Exported \u2014 7 file(s)  \u00b7  /out/info.xlsx");
  EXPECT_EQ(csv_done_box_text("/out/info.xlsx", 7), "Exported info for 7 file(s) to:\n/out/info.xlsx");
  EXPECT_EQ(convert_start_line(12), "Converting 0 / 12");
}

// Python divides d * 100 by t as floats and int() cuts the fraction off: 2 of 3 gives 66.67 and so
// 66, 12 of 340 gives 3.53 and so 3. A total of zero gives 0 instead of a division by zero,
// whatever the first number is.
TEST(StatusPumpLines, ScanPercentTruncatesAsPythonDoes) {
  std::mt19937 rng(7);
  std::vector<std::pair<long long, long long>> pairs = {{0, 0}, {5, 0},     {1, 3},
                                                        {2, 3}, {340, 340}, {12, 340}};
  for (int i = 0; i < 200; ++i) {
    // The total starts at 1 and the part never exceeds it, so the random pairs stay within 0 to
    // 100 percent. The zero totals come only from the fixed pairs above.
    const long long total = std::uniform_int_distribution<long long>(1, 100000)(rng);
    pairs.emplace_back(std::uniform_int_distribution<long long>(0, total)(rng), total);
  }
  // All pairs travel in one argument, split by blanks, so a single python run answers them. It
  // prints one line per pair in the same order, which the reading loop below depends on.
  std::string args;
  for (const auto& [d, t] : pairs)
    args += std::to_string(d) + "," + std::to_string(t) + " ";
  const std::string out = test::python(
      "import sys\n"
      "for p in sys.argv[1].split():\n"
      "    d, t = map(int, p.split(','))\n"
      "    print(int(d * 100 / t) if t else 0)\n",
      {args});
  std::istringstream in(out);
  for (const auto& [d, t] : pairs) {
    // If the output runs out early, the failed read leaves -1 in place. No percentage here can
    // equal that, so a short answer fails the test instead of passing unnoticed.
    long long expected = -1;
    in >> expected;
    EXPECT_EQ(scan_progress_pct(d, t), expected) << d << "/" << t;
  }
}

TEST(StatusPumpProgress, CellShowsTheFractionAsSentRoundedHalfToEven) {
  EXPECT_EQ(progress_cell(false, 0.42), "Converting  42%");
  EXPECT_EQ(progress_cell(true, 0.42), "Copying  42%");
  EXPECT_EQ(progress_cell(false, 1.3), "Converting  130%");
  std::mt19937 rng(11);
  std::vector<double> fracs = {0.0, 0.005, 0.015, 0.025, 0.125, 0.285, 0.5, 0.995, 1.0, 1.3, -0.004};
  for (int i = 0; i < 300; ++i)
    fracs.push_back(std::uniform_real_distribution<double>(-0.1, 1.5)(rng));
  std::string args;
  // Python has to parse back the very same double. A text with fewer digits could land on the
  // other side of a half and round to another whole percent.
  for (double f : fracs)
    args += text::float_repr(f) + " ";
  const std::string out = test::python(
      "import sys\n"
      "for f in sys.argv[1].split():\n"
      "    print('{}  {:.0f}%'.format('Converting', float(f) * 100))\n",
      {args});
  std::istringstream in(out);
  for (double f : fracs) {
    std::string line;
    // Whole lines are read here, not words as in the scan test, because the expected text has
    // blanks inside it.
    std::getline(in, line);
    EXPECT_EQ(progress_cell(false, f), line) << text::float_repr(f);
  }
}

TEST(StatusPumpProgress, ClampAndTheEntryAfterAStatus) {
  // Unlike the progress cell, which shows the fraction as it was sent, this limits it to 0.0
  // through 1.0, so 1.3 counts as one finished file and no more.
  const std::pair<double, double> clamps[] = {{-0.5, 0.0}, {0.0, 0.0}, {0.42, 0.42}, {1.0, 1.0}, {1.3, 1.0}};
  for (const auto& [in, out] : clamps)
    EXPECT_EQ(clamp_fraction(in), out);
  // NaN compares false with both bounds, so two plain range checks would let it through, and one
  // NaN added to a sum makes the whole sum NaN.
  EXPECT_EQ(clamp_fraction(std::nan("")), 0.0);

  // An empty current means the file has no fraction yet; an empty next means the status yields no
  // new fraction.
  struct Case {
    std::string_view status;
    std::optional<double> current;
    std::optional<double> next;
  };
  // The four end statuses give 1.0 even after a failure or a skip, so the overall bar can still
  // fill up. Converting gives 0.0 only where there is no fraction yet, so a repeated status does
  // not throw 0.6 back to the start. Pending and unknown texts yield nothing.
  const Case cases[] = {
      {STATUS_DONE, 0.3, 1.0},
      {STATUS_ERROR, std::nullopt, 1.0},
      {STATUS_MANUAL, 0.1, 1.0},
      {STATUS_SKIPPED, std::nullopt, 1.0},
      {STATUS_CONVERTING, std::nullopt, 0.0},
      {STATUS_CONVERTING, 0.6, std::nullopt},
      {STATUS_PENDING, 0.6, std::nullopt},
      {"Something else", 0.2, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_after_status(c.status, c.current), c.next) << c.status;
}

TEST(StatusPumpProgress, OverallBarIsTheSumOfTheFractions) {
  // Twelve files, three finished and two at one half.
  const std::vector<double> vals = {1.0, 1.0, 1.0, 0.5, 0.5};
  // Three whole files and two halves add up to 4 of 12, so the bar stands at 33.3 while the line
  // says 3: the bar takes partial fractions in, the finished count takes only entries at 1.0.
  const auto p = convert_progress(vals, 12);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->bar, 100.0 * 4 / 12);
  EXPECT_EQ(p->finished, 3);
  EXPECT_EQ(p->line, "Converting 3 / 12");
  // Without a total there is nothing to divide by, so the result is empty. An empty list with a
  // real total, as in the last check, still gives a line.
  EXPECT_FALSE(convert_progress(vals, 0));
  // Three finished entries against a total of two would be 150 percent; the bar stops at 100.
  const std::vector<double> over = {1.0, 1.0, 1.0};
  EXPECT_EQ(convert_progress(over, 2)->bar, 100.0);  // a batch total smaller than the entries
  EXPECT_EQ(convert_progress({}, 5)->line, "Converting 0 / 5");
}

// FileOutcome is filled by position here, so the values must follow the order of its members.
// Tests that need further members, such as kept or key_refused, set them by name afterwards.
FileOutcome done(bool copied = false, std::string reason = {}) {
  return {std::string(STATUS_DONE), "d.mov", copied, false, std::move(reason)};
}
FileOutcome with(std::string_view status) {
  return {std::string(status), "x.mov", false, false, {}};
}

// Each count keeps its noun where a line wraps: the summary and the list's count line alike.
// The fractions of a batch's files, set, changed and taken away in any order (a file taken off the
// list leaves the batch's sum), against a map of the same steps: each file keeps its own fraction, and
// the bar is the sum of those that remain.
TEST(StatusPumpProgress, TheFractionsOfManyFilesFollowEachChange) {
  // The addresses of these elements are the keys in both containers. The vector gets its full size
  // here and must not grow later, since a reallocation would leave the keys dangling.
  std::vector<FileInfo> files(500);
  FileFractions fractions;
  std::map<const FileInfo*, double> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const FileInfo* f = &files[rng() % files.size()];
    // About one step in five erases, often a file that has no entry at that moment. That must do
    // nothing, as it does in std::map.
    if (rng() % 5 == 0) {
      fractions.erase(f);
      model.erase(f);
    } else {
      const double v = static_cast<double>(rng() % 5) / 4;
      fractions.set(f, v);
      model[f] = v;
    }
  }
  ASSERT_EQ(fractions.size(), model.size());
  double sum = 0;
  for (const auto& [f, v] : model) {
    EXPECT_EQ(fractions.at(f), v);
    sum += v;
  }
  double ours = 0;
  for (double v : fractions.values())
    ours += v;
  EXPECT_EQ(ours, sum);  // quarters add up exactly in any order
  // This object lies outside the vector, so its address was never a key. The two lookups differ on
  // such a file: get answers with an empty optional, at throws.
  const FileInfo stranger;
  EXPECT_EQ(fractions.get(&stranger), std::nullopt);
  EXPECT_THROW((void)fractions.at(&stranger), std::out_of_range);
  fractions.clear();
  EXPECT_EQ(fractions.size(), 0u);
  EXPECT_EQ(convert_progress(fractions.values(), 3)->line, "Converting 0 / 3");
}

// Only the single blank after a free-standing number becomes a no-break space. The double blanks
// around the dots stay ordinary, so a long line can still wrap between its parts.
TEST(StatusPumpLines, CountsKeepTheirNouns) {
  const std::pair<std::string, std::string> cases[] = {
      {"Done  \u00b7  3 converted  \u00b7  12 errors", "Done  \u00b7  3\u00a0converted  \u00b7  12\u00a0errors"},
      {"4 files  \u00b7  2 pending  \u00b7  0 skipped  \u00b7  showing 1",
       "4\u00a0files  \u00b7  2\u00a0pending  \u00b7  0\u00a0skipped  \u00b7  showing 1"},
      {"1 re-encoded not copied (audio)", "1\u00a0re-encoded not copied (audio)"},
      // Digits inside a word, or before two blanks or the end, stay as they are.
      {"take2 x 7  \u00b7  v3 9", "take2 x 7  \u00b7  v3 9"},
      {"", ""},
  };
  for (const auto& [line, want] : cases)
    EXPECT_EQ(keep_counts_with_nouns(line), want) << line;
}

TEST(StatusPumpBatch, CountsAndTheSummaryLine) {
  // 3 converted, 1 copied, 2 skipped, no errors.
  const std::vector<FileOutcome> files = {
      done(), done(), done(true), done(), with(STATUS_SKIPPED), with(STATUS_SKIPPED), with(STATUS_PENDING)};
  const BatchSummary s = summarize_batch(files);
  EXPECT_EQ(s.converted, 3);
  EXPECT_EQ(s.copied, 1);
  EXPECT_EQ(summary_line(true, s),
            "Cancelled  \u00b7  3 converted  \u00b7  1 copied  \u00b7  2 skipped  \u00b7  0 errors  \u00b7  "
            "0 manual");
  EXPECT_EQ(
      summary_line(false, s),
      "Done  \u00b7  3 converted  \u00b7  1 copied  \u00b7  2 skipped  \u00b7  0 errors  \u00b7  0 manual");
  EXPECT_EQ(
      summary_line(false, summarize_batch({})),
      "Done  \u00b7  0 converted  \u00b7  0 copied  \u00b7  0 skipped  \u00b7  0 errors  \u00b7  0 manual");

  // The file still converting is in none of the checked counts, just as the pending one above.
  const std::vector<FileOutcome> mixed = {with(STATUS_ERROR), with(STATUS_MANUAL), with(STATUS_MANUAL),
                                          with(STATUS_CONVERTING), done()};
  const BatchSummary m = summarize_batch(mixed);
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(m.manual, 2);
  EXPECT_EQ(m.converted, 1);
}

// A batch that ended with files it never reached says so instead of "Done"; a cancel says "Cancelled"
// as ever, since a cancel leaves files unreached on purpose.
TEST(StatusPumpBatch, ABatchThatStopsEarlyIsNotDone) {
  BatchSummary s = summarize_batch(std::vector<FileOutcome>(8, done()));
  // The count is set by hand because summarize_batch does not derive it from the statuses. Above
  // zero it changes the first word and adds the last part, but only when the cancel flag is off.
  s.not_reached = 16;
  EXPECT_EQ(summary_line(false, s),
            "Stopped early  \u00b7  8 converted  \u00b7  0 copied  \u00b7  0 skipped  \u00b7  0 errors  \u00b7  "
            "0 manual  \u00b7  16 not reached");
  EXPECT_EQ(summary_line(true, s),
            "Cancelled  \u00b7  8 converted  \u00b7  0 copied  \u00b7  0 skipped  \u00b7  0 errors  \u00b7  "
            "0 manual");
  s.not_reached = 0;
  EXPECT_TRUE(summary_line(false, s).starts_with("Done  \u00b7  8 converted"));
}

// A file whose key matte was refused is still done; the line counts the refused mattes.
TEST(StatusPumpBatch, RefusedKeyMattesAreCountedInTheLine) {
  FileOutcome refused = done();
  refused.key_refused = true;
  const BatchSummary s = summarize_batch(std::vector<FileOutcome>{refused, done(), refused});
  // The two counts overlap: a refused matte does not take its file out of the converted ones, so 3
  // converted includes the 2 refused.
  EXPECT_EQ(s.converted, 3);
  EXPECT_EQ(s.key_refused, 2);
  EXPECT_EQ(summary_line(false, s),
            "Done  \u00b7  3 converted  \u00b7  0 copied  \u00b7  0 skipped  \u00b7  0 errors  \u00b7  0 manual"
            "  \u00b7  2 key matte(s) not written");
}

TEST(StatusPumpBatch, RecodeReasonTieGoesToTheFirstMet) {
  struct Case {
    std::vector<std::string> reasons;
    std::string hint;
  };
  // The number is the sum over all reasons, and the text is the most frequent one. A, B, B, A is a
  // tie at two each, so A wins by coming first, yet the line says 4. Empty reasons are not
  // counted.
  const Case cases[] = {
      {{"A", "B", "B", "A"}, "  \u00b7  4 re-encoded not copied (A)"},
      {{"A", "B", "B"}, "  \u00b7  3 re-encoded not copied (B)"},
      {{"", "C"}, "  \u00b7  1 re-encoded not copied (C)"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) {
    std::vector<FileOutcome> files;
    for (const std::string& r : c.reasons)
      files.push_back(done(false, r));
    // This failed file carries a reason as well. It must raise the error count only and leave the
    // hint's number and text alone.
    files.push_back(with(STATUS_ERROR));
    files.back().recode_reason = "not a done file";
    const std::string line = summary_line(false, summarize_batch(files));
    const std::string base =
        "Done  \u00b7  " + std::to_string(c.reasons.size()) +
        " converted  \u00b7  0 copied  \u00b7  0 skipped  \u00b7  1 errors  \u00b7  0 manual";
    EXPECT_EQ(line, base + c.hint);
  }
}

TEST(StatusPumpBatch, KeptFilesAndTheirBox) {
  const std::string tail =
      "\n\nNothing was overwritten. To redo them, select them and use \"\u25b6 Selected\", or give them a "
      "_v2 suffix.";
  // One, eight and nine lie around the limit of eight listed paths. With nine, the box still says
  // 9 but lists eight paths and then a line with an ellipsis; with exactly eight there is no
  // ellipsis.
  for (const std::size_t n : {1u, 8u, 9u}) {
    SCOPED_TRACE(n);
    std::vector<FileOutcome> files;
    std::string paths;
    for (std::size_t i = 0; i < n; ++i) {
      files.push_back(done());
      files.back().kept = true;
      files.back().rel_path = "sub/f" + std::to_string(i) + ".mov";
      if (i < 8) paths += (i ? "\n" : "") + files.back().rel_path;
    }
    files.push_back(done());  // not kept
    const BatchSummary s = summarize_batch(files);
    ASSERT_EQ(s.kept.size(), n);
    EXPECT_TRUE(
        summary_line(false, s).ends_with("  \u00b7  " + std::to_string(n) + " kept (not overwritten)"));
    EXPECT_EQ(kept_box_text(s.kept),
              std::to_string(n) + " file(s) were not converted because their output already exists:\n\n" +
                  paths + (n > 8 ? "\n\u2026" : "") + tail);
  }
}

TEST(StatusPumpReports, MessageSnippet) {
  EXPECT_EQ(message_snippet(""), std::nullopt);
  EXPECT_EQ(message_snippet(" \n\t "), std::nullopt);
  EXPECT_EQ(message_snippet("  boom \n"), "    \u21b3 boom");
  // Only the line feed turns into a blank. The carriage return before it stays, so a "\r\n" comes
  // out as "\r ".
  EXPECT_EQ(message_snippet("line one\nline two\r\nthree"), "    \u21b3 line one line two\r three");
  // 5000 characters over several lines: the last 2000, line feeds as blanks, stripped again.
  std::string long_text;
  for (int i = 0; i < 50; ++i)
    long_text += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  long_text = "\u00e9" + long_text;  // a two-byte character at the front counts as one
  const std::string expected_tail = [&] {
    // Stripping comes before the cut. The text has 5001 characters, and losing the final line feed
    // leaves 5000, so the last 2000 start at index 3000. Line feeds sit at the multiples of 100,
    // so the tail opens with one, and the second strip brings it to 1999.
    const std::u32string all = text::to_u32(std::string(text::strip(long_text)));
    std::u32string last = all.substr(all.size() - 2000);
    for (char32_t& c : last)
      if (c == U'\n') c = U' ';
    return std::string(text::strip(text::to_utf8(last)));
  }();
  EXPECT_EQ(message_snippet(long_text), "    \u21b3 " + expected_tail);
  // The cut falls on a line feed, which turns into a blank and is stripped.
  EXPECT_EQ(text::code_point_count(expected_tail), 1999u);

  std::string accents;
  for (int i = 0; i < 2500; ++i)
    accents += "\u00e9";
  // The limit counts code points, not bytes: 2000 accents are 4000 bytes. The other 6 are the
  // prefix of four blanks, the arrow and one blank.
  EXPECT_EQ(text::code_point_count(*message_snippet(accents)), 2000u + 6);
}

TEST(StatusPumpReports, AttentionReport) {
  const std::vector<ReportItem> errors = {{"a/one.mov", "first line\nsecond"}, {"two.mov", "   "}};
  const std::vector<ReportItem> manual = {{"alpha.mov", "a note"}};
  const std::vector<ReportItem> pending = {{"wait.mov", "a note"}};
  // A count of zero drops its part and the separator with it.
  EXPECT_EQ(attention_count_line(2, 1, 0), "2 error(s)  \u00b7  1 manual");
  EXPECT_EQ(attention_count_line(0, 0, 3), "3 not reached");
  EXPECT_EQ(attention_count_line(1, 2, 3), "1 error(s)  \u00b7  2 manual  \u00b7  3 not reached");

  const std::vector<ReportText> r = attention_report(errors, manual, pending);
  // The order is errors, manual, then files not reached, and an empty list brings no heading. Only
  // errors show their message, so the notes of the other two do not appear, and a message of
  // blanks adds no line.
  const std::vector<ReportText> expected = {
      {"\nERRORS\n", "hdr"},      {"  a/one.mov\n", "error"},    {"    \u21b3 first line second\n", "errmsg"},
      {"  two.mov\n", "error"},   {"\nMANUAL (alpha)\n", "hdr"}, {"  alpha.mov\n", "manual"},
      {"\nNOT REACHED\n", "hdr"}, {"  wait.mov\n", "pend"},
  };
  // This has to stop the test on a mismatch, because the loop runs to the size of r and would
  // index past the end of expected.
  ASSERT_EQ(r.size(), expected.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].text, expected[i].text) << i;
    EXPECT_EQ(r[i].tag, expected[i].tag) << i;
  }
  // Only waiting files: their section alone.
  const auto only = attention_report({}, {}, pending);
  ASSERT_EQ(only.size(), 2u);
  EXPECT_EQ(only[0].text, "\nNOT REACHED\n");
}

TEST(StatusPumpReports, ErrorsWindowAndClipboard) {
  // The window and the clipboard treat these messages differently. The window drops the empty one
  // and shows "bad thing" on one line, while the clipboard keeps the trailing blank and writes
  // "a.mov: " even with nothing after it.
  const std::vector<ReportItem> failed = {{"a.mov", ""}, {"b.mov", "bad\nthing "}};
  EXPECT_EQ(errors_count_line(1), "1 file(s) failed");
  const auto r = errors_report(failed);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, "  a.mov\n");  // no heading, no empty first line
  EXPECT_EQ(r[1].text, "  b.mov\n");
  EXPECT_EQ(r[2].text, "    \u21b3 bad thing\n");
  EXPECT_EQ(r[2].tag, "errmsg");
  // Whole messages, line feeds kept, no line feed after the last.
  EXPECT_EQ(errors_clipboard(failed), "a.mov: \nb.mov: bad\nthing ");
  EXPECT_EQ(errors_clipboard({}), "");
}

}  // namespace
}  // namespace qorconvert
