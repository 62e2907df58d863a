// The status pump on a real application object: messages from the queue to the status line, the
// progress bar and the records, batch completion, and the two result windows, on a display of the
// test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/tests/message_boxes.h"
#include "testing/private_display.h"
#include "qorconvert/tests/test_support.h"
#include "qorconvert/window/widgets.h"
#include "text/strings.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own interpreter and application. Tests put messages on status_queue and run
// Tk's event loop until the status line or a record shows the effect, because nothing is handled
// until that loop turns.
class AppStatusTest : public ::testing::Test {
 protected:
  // The interpreter is created in the body and not in the initializer list, because the private
  // display has to be up before Tk opens its root window on it. The application comes last since
  // it is built on that interpreter.
  AppStatusTest() : folders_(test::fresh_process_folders()) {
    create_config_dir();
    EXPECT_TRUE(qor::test::PrivateDisplay::get(96).ok());
    interp_ = std::make_unique<tk::Interp>();
    app_ = std::make_unique<RaraViduzevApp>(*interp_);
    // The main window's own bar and buttons when it builds them; stand-ins of the same kinds otherwise.
    if (!app_->progress_var) app_->progress_var = std::make_unique<tk::Var>(*interp_, "0");
    // Fills a button only when the application left its pointer null, so a button the main window
    // did build is kept. The tests read and set these three states, so none may stay null.
    const auto button = [&](std::shared_ptr<RoundButton>& b, const char* path, const char* text) {
      if (!b) b = std::make_shared<RoundButton>(*interp_, path, RoundButtonOptions{.text = text});
    };
    button(app_->cancel_btn, ".cancel", "Cancel");
    button(app_->convert_btn, ".convert", "Convert");
    button(app_->convert_sel_btn, ".sel", "Selected");
  }
  // The application goes first because it was built on a reference to the interpreter and must not
  // outlive it.
  ~AppStatusTest() override {
    app_.reset();
    interp_.reset();
  }

  RaraViduzevApp& app() { return *app_; }
  tk::Interp& tk() { return *interp_; }
  std::string line() { return tk().call({*app().status_label, "cget", "-text"}); }
  double bar() { return app().progress_var->get_double(); }
  // A record of the current list, as intake makes it.
  FileRef record(const std::string& rel, std::string_view status = STATUS_PENDING) {
    // Only the record is made: the path points into the src folder of the test's directory, but no
    // file is written there. Tests that need the file on disk create it themselves. The record
    // takes the list number in force now, so it must be made after any switch of lists.
    auto f = std::make_shared<FileInfo>();
    f->rel_path = rel;
    f->path = (dir_.path() / "src" / rel).string();
    f->status = std::string(status);
    f->list_gen = app()._list_gen();
    return f;
  }
  // Puts the messages and waits for the pump to have handled them all.
  void pump(std::vector<StatusMessage> msgs) {
    // The queue is handled in order, so once the line shows the marker every message before it has
    // been dealt with. The counter gives each call a marker of its own; with a fixed text, the
    // line left by an earlier call would end the wait at once. The marker also overwrites the
    // status line, so a test that checks a line puts its message directly and waits for that text
    // instead.
    for (StatusMessage& m : msgs)
      app().status_queue.put(std::move(m));
    const std::string marker = "\x01marker " + std::to_string(++markers_);
    app().status_queue.put(StatusTextMsg{marker});
    ASSERT_TRUE(tk().run_until([&] { return line() == marker; }, 20s));
  }
  std::string answer_box_when_it_opens(const std::function<void()>& open, const std::string& parent = "") {
    return test::answer_message_box(tk(), open, parent);
  }
  // Once the root is destroyed, Tk refuses window commands with an error instead of answering
  // them, so an error counts as gone just like a plain no.
  bool root_gone() {
    try {
      return !tk().window_exists(".");
    } catch (const tk::Error&) {
      return true;
    }
  }
  // A Tk text widget keeps a newline of its own at the end; end-1c leaves it out, so the result
  // holds only what was inserted.
  std::string text_of(const std::string& win) {
    return tk().call({win + ".tf.text", "get", "1.0", "end-1c"});
  }
  std::vector<std::string> report_windows() {
    std::vector<std::string> out;
    for (const std::string& w : tk().call_list({"winfo", "children", "."}))
      if (w.starts_with(".report")) out.push_back(w);
    return out;
  }

  // Presses a drawn button as the pointer does, once its window is on screen.
  void press(const std::string& button) {
    // An event sent to a window that is not yet mapped may not reach its binding, so the press
    // waits until the button and all its parents are on screen.
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "viewable", button}) == "1"; }, 20s));
    // Only the press is sent, with no release, and Tk handles a generated event before the call
    // returns. Callers can therefore check the button's effect on the next line.
    tk().call({"event", "generate", button, "<Button-1>"});
  }

  int markers_ = 0;
  qor::test::TempDir dir_;
  const test::ProcessFolders& folders_;  // the settings folder and stand-in programs, emptied
  std::unique_ptr<tk::Interp> interp_;
  std::unique_ptr<RaraViduzevApp> app_;
};

// Builds the whole burst first and queues it in one go, then checks the end state, which comes out
// right only if later reports replaced earlier ones. The second half makes one handler fail on
// purpose.
TEST_F(AppStatusTest, ThePumpHandlesAFloodInOrderAndGoesOnAfterAFailingMessage) {
  // Over 100 000 messages in one burst (a scan, then a batch's progress reports): every one is
  // handled, in arrival order.
  constexpr int N = 5000;
  std::vector<StatusMessage> flood;
  std::vector<FileRef> added;
  for (int i = 0; i < N; ++i) {
    added.push_back(record("f" + std::to_string(i) + ".mov"));
    flood.emplace_back(AddFileMsg{added.back()});
  }
  flood.emplace_back(FileProgressMsg{added[0], 0.9});  // before the batch: cleared by its start
  flood.emplace_back(ConvertStartMsg{N});
  // Steps 1 to 19 climb from 0.025 to 0.475. Step 20 ends the even files at 1.0 and the odd ones
  // at 0.5, so the sum is 2500 + 1250 = 3750 of 5000, the 75 percent expected below. N has to stay
  // even for that figure.
  for (int step = 1; step <= 20; ++step)
    for (int i = 0; i < N; ++i)
      flood.emplace_back(FileProgressMsg{added[i], step == 20 ? (i % 2 ? 0.5 : 1.0) : step / 40.0});
  pump(std::move(flood));
  ASSERT_EQ(app().files.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(app().files.front(), added.front());
  EXPECT_EQ(app().files.back(), added.back());
  EXPECT_EQ(app()._conv_progress.size(), static_cast<std::size_t>(N));
  EXPECT_DOUBLE_EQ(bar(), 75.0);
  app().status_queue.put(FileProgressMsg{added[1], 1.0});
  // The 2500 even files were finished already; taking file 1 from 0.5 to 1.0 makes 2501. Files at
  // a half count towards the bar but not towards this number.
  ASSERT_TRUE(tk().run_until([&] { return line() == "Converting 2501 / 5000"; }, 20s));

  // A message whose handling fails is reported on standard error; the rest of the run and the next
  // runs go on.
  app().tree = ".no_such_tree";
  // The tree now names a widget that does not exist, so the refresh after a scan raises a Tk
  // error. Standard error is captured only around this pump, and the marker behind the failing
  // message shows that the same run went on.
  testing::internal::CaptureStderr();
  pump({ScanDoneMsg{}, StatusTextMsg{"after the failure"}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"scan_done\""), std::string::npos) << err;
  app().tree.reset();
  app().status_queue.put(StatusTextMsg{"next run"});
  ASSERT_TRUE(tk().run_until([&] { return line() == "next run"; }, 20s));
}

TEST_F(AppStatusTest, ScanMessages) {
  struct Case {
    bool quick;
    long long done, total;
    const char* line;
    double pct;
  };
  // The percentage is cut down to a whole number: 12 of 340 is 3.53 and gives 3, 2 of 3 gives 66.
  // A total of 0 gives 0 and must not be divided by. The quick flag only changes the first word of
  // the line.
  const Case cases[] = {{false, 12, 340, "Scanning\u2026 12/340", 3},
                        {true, 12, 340, "Reading\u2026 12/340", 3},
                        {false, 2, 3, "Scanning\u2026 2/3", 66},
                        {false, 5, 0, "Scanning\u2026 5/0", 0}};
  for (const Case& c : cases) {
    app().quick_mode = c.quick;
    app().status_queue.put(ScanProgressMsg{c.done, c.total});
    ASSERT_TRUE(tk().run_until([&] { return line() == c.line; }, 20s));
    EXPECT_EQ(bar(), c.pct) << c.line;
  }
  app().quick_mode = false;
  // The old entry is there to show that the message replaces the map and does not merge into it. A
  // message without a map, further down, empties it.
  app()._removed = {{"old", "old.mov"}};
  pump({ScanRemovedMsg{std::map<std::string, std::string>{{"k", "a.mov"}}}});
  EXPECT_EQ(app()._removed, (std::map<std::string, std::string>{{"k", "a.mov"}}));
  pump({ScanRemovedMsg{std::nullopt}});
  EXPECT_TRUE(app()._removed.empty());

  app().status_queue.put(ScanDoneMsg{});
  ASSERT_TRUE(tk().run_until([&] { return line() == "Scan complete"; }, 20s));
  EXPECT_EQ(bar(), 0.0);
  EXPECT_EQ(app()._sort_col, "status");
}

TEST_F(AppStatusTest, AfterAScanFilesOfOneStatusStandInNameOrder) {
  // Records come in the order their probes finish.
  std::vector<StatusMessage> msgs;
  for (const auto& [rel, status] :
       std::vector<std::pair<std::string, std::string_view>>{{"c.mov", STATUS_PENDING},
                                                             {"B.mov", STATUS_SKIPPED},
                                                             {"a.mov", STATUS_PENDING},
                                                             {"sub/z.mov", STATUS_ERROR},
                                                             {"A2.mov", STATUS_SKIPPED},
                                                             {"b.mov", STATUS_PENDING}}) {
    FileRef f = record(rel, status);
    f->_user_skipped = status == STATUS_SKIPPED;  // skipped by hand: stays so through the refresh
    msgs.emplace_back(AddFileMsg{f});
  }
  msgs.emplace_back(ScanDoneMsg{});
  pump(std::move(msgs));
  std::vector<std::string> order;
  for (const FileRef& f : app().files)
    order.push_back(f->status + " " + f->rel_path);
  // Python: sorted(sorted(files, key=lambda f: f.rel.lower()), key=status rank)
  const std::string want = test::python(
      "import sys\n"
      "rank = {'Error': 0, 'Manual': 1, 'Pending': 2, 'Converting...': 3, 'Done': 4, 'Skipped': 5}\n"
      "files = [l.split(' ', 1) for l in sys.argv[1].split('|')]\n"
      "files = sorted(sorted(files, key=lambda f: f[1].lower()), key=lambda f: rank[f[0]])\n"
      "print('|'.join(s + ' ' + r for s, r in files), end='')",
      {"Pending c.mov|Skipped B.mov|Pending a.mov|Error sub/z.mov|Skipped A2.mov|Pending b.mov"});
  std::string got;
  for (const std::string& o : order)
    got += (got.empty() ? "" : "|") + o;
  // Error ranks first, so sub/z.mov leads, followed by the pending a.mov, b.mov and c.mov, then
  // the skipped A2.mov and B.mov. Python's sort is stable, so sorting by name first and by rank
  // second keeps the names in order within each rank.
  EXPECT_EQ(got, want);
}

TEST_F(AppStatusTest, ScanDoneResolvesNameClashesAndSaysSo) {
  const fs::path src = dir_.path() / "src";
  const fs::path out = dir_.path() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  app().source_root = src.string();
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  // Two sources with the same stem in one folder would claim the same output name. One of them has
  // to give way, and the pair counts as a single conflict in the line.
  FileRef mov = record("clip.mov");
  FileRef mp4 = record("clip.mp4");
  mov->path = (src / "clip.mov").string();
  mp4->path = (src / "clip.mp4").string();
  app().status_queue.put(AddFileMsg{mov});
  app().status_queue.put(AddFileMsg{mp4});
  app().status_queue.put(ScanDoneMsg{});
  ASSERT_TRUE(tk().run_until([&] { return line().starts_with("Scan complete"); }, 20s));
  EXPECT_EQ(line(), "Scan complete  \u00b7  1 name conflict(s) resolved  \u00b7  click to view");
  EXPECT_NE(app()._out_path_for(*mov), app()._out_path_for(*mp4));
}

// A scan that finds an output record it cannot use sets it aside (or, when only values of the wrong
// kind are wrong, keeps a copy beside and leaves it) and says so below its line, with the sentence
// of the start files; the close's save then writes a record Python reads. Values of the right kind
// that the checks turn down are not told.
TEST_F(AppStatusTest, AScanTellsWhatItSetAsideOfTheOutputRecord) {
  const fs::path src = dir_.path() / "src";
  const fs::path out = dir_.path() / "out";
  const fs::path rec = src / ".qorconvert.json";
  fs::create_directories(src);
  fs::create_directories(out);
  // The content does not matter, but the name does: the entries in the cases below are keyed
  // a.mov, so the scan has to find a file of that name for them to apply to.
  test::write_file(src / "a.mov", "not a clip");
  app().source_var.set(src.string());
  app().output_var.set(out.string());
  struct Case {
    std::string text;
    std::string reason;  // empty: nothing told
    bool moved = false;  // set aside whole, else a copy beside
  };
  const auto entry = [](const std::string& body) {
    return R"({"version": 1, "files": {"a.mov": )" + body + "}}";
  };
  // The first six spoil the record as a whole, so it is moved aside. The next six have one value
  // of the wrong kind, so the record stays and a copy is kept. The last two tell nothing: a crop
  // of three numbers, a speed of -1 and an unknown audio word are of the right kind even though
  // they are turned down.
  const Case cases[] = {
      {"{\"version\": 1, \"files\": {", "not valid JSON", true},
      {"\xef\xbb\xbf{\"version\": 1, \"files\": {}}", "not valid JSON", true},
      {"{\"version\": 1, \"files\": {\"\xff.mov\": {}}}", "not valid JSON", true},
      {"[1, 2]", "not a JSON object", true},
      {R"({"version": 1})", "it holds no \"files\"", true},
      {R"({"version": 1, "files": []})", "the value of \"files\" cannot be used", true},
      {entry("5"), "the value of \"a.mov\" cannot be used"},
      {entry(R"({"overrides": []})"), "the value of \"overrides\" cannot be used"},
      {entry(R"({"skipped": "yes"})"), "the value of \"skipped\" cannot be used"},
      {entry(R"({"output": 7})"), "the value of \"output\" cannot be used"},
      {entry(R"({"overrides": {"crop": 5}})"), "the value of \"crop\" cannot be used"},
      {entry(R"({"overrides": {"speed": [2]}})"), "the value of \"speed\" cannot be used"},
      {entry(R"({"overrides": {"crop": [1, 2, 3], "speed": -1, "audio": "loud"}})"), ""},
      {entry(R"({"overrides": {"speed": 2.0}, "skipped": true})"), ""},
  };
  for (const Case& c : cases) {
    // Removes the copy left by the case before, so that a .bad file found after the scan can only
    // come from this case.
    fs::remove(rec.string() + ".bad");
    test::write_file(rec, c.text);
    // Clears the line of the case before, which also began with "Scan complete", so that only this
    // scan can end the wait.
    app()._set_status_line("");
    app()._scan_files();
    ASSERT_TRUE(tk().run_until([&] { return line().starts_with("Scan complete"); }, 30s)) << c.text;
    if (c.reason.empty()) {
      EXPECT_EQ(line(), "Scan complete") << c.text;
      EXPECT_FALSE(fs::exists(rec.string() + ".bad")) << c.text;
    } else {
      EXPECT_EQ(line(), "Scan complete\n.qorconvert.json could not be read (" + c.reason +
                            "); it was kept as .qorconvert.json.bad and the defaults are in use")
          << c.text;
      // The kept file must match the original byte for byte, including a byte order mark or a byte
      // that is not UTF-8. The record itself is gone exactly when it was moved.
      EXPECT_EQ(test::read_file(rec.string() + ".bad"), c.text);
      EXPECT_EQ(fs::exists(rec), !c.moved) << c.text;
    }
    // After a moved record this save creates the file anew; after a copied one it replaces it.
    // Both ways must leave an object under "files".
    app()._manifest_save();
    EXPECT_EQ(test::python("import json, sys\nd = json.load(open(sys.argv[1], 'rb'))\n"
                           "print(type(d['files']).__name__, end='')",
                           {rec.string()}),
              "dict")
        << c.text;
    if (!c.reason.empty())
      EXPECT_EQ(test::read_file(rec.string() + ".bad"), c.text) << "kept through the save";
  }
}

TEST_F(AppStatusTest, ExportDoneShowsTheCountBeforeThePath) {
  app().status_queue.put(CsvDoneMsg{"/out/info.xlsx", 7});
  // The wait runs inside the callback because a message box does not return until it is answered.
  // The pump is still inside this message while the box is open, and the pump call at the end
  // shows that it carries on afterwards.
  const std::string box =
      answer_box_when_it_opens([&] { tk().run_until([&] { return line().starts_with("Exported"); }, 20s); });
  EXPECT_EQ(box, "Exported info for 7 file(s) to:\n/out/info.xlsx");
  EXPECT_EQ(line(), "Exported \u2014 7 file(s)  \u00b7  /out/info.xlsx");
  pump({StatusTextMsg{"the pump goes on"}});
}

TEST_F(AppStatusTest, ConversionProgressAndFileStatuses) {
  std::vector<FileRef> f;
  std::vector<StatusMessage> msgs;
  for (int i = 0; i < 12; ++i) {
    f.push_back(record("c" + std::to_string(i) + ".mov"));
    msgs.emplace_back(AddFileMsg{f.back()});
  }
  pump(std::move(msgs));
  // No real batch is started here, so the flag is raised by hand; without it, the file messages
  // would leave the bar and the line alone.
  app().converting = true;
  app().status_queue.put(ConvertStartMsg{12});
  ASSERT_TRUE(tk().run_until([&] { return line() == "Converting 0 / 12"; }, 20s));
  pump({FileStatusMsg{f[0], std::string(STATUS_DONE), ""},
        FileStatusMsg{f[1], std::string(STATUS_ERROR), "  bad\n"},
        FileStatusMsg{f[2], std::string(STATUS_SKIPPED), ""}, FileProgressMsg{f[3], 0.5},
        FileProgressMsg{f[4], 0.5}});
  // Done, Error and Skipped each count as a whole file and the two halves add up to one more, so
  // the bar stands at 4 of 12, about 33.3 percent. Five files have an entry by now, and the other
  // seven count as nothing.
  EXPECT_NEAR(bar(), 100.0 * 4 / 12, 1e-9);
  EXPECT_EQ(app()._conv_progress.size(), 5u);
  pump({});
  EXPECT_EQ(f[1]->file_status, "bad");
  EXPECT_EQ(f[0]->status, STATUS_DONE);

  // Over 1: the bar counts 1.0, the file is finished.
  pump({FileProgressMsg{f[5], 1.3}});
  // The map is keyed by the record's raw address, so an entry does not keep its record alive. The
  // 1.3 is cut to 1.0; otherwise one file could push the bar beyond its share.
  EXPECT_EQ(app()._conv_progress.at(f[5].get()), 1.0);
  // Converting after progress keeps the fraction; an empty note keeps the old text; blanks clear it.
  pump({FileStatusMsg{f[3], std::string(STATUS_CONVERTING), ""},
        FileStatusMsg{f[1], std::string(STATUS_ERROR), ""}});
  EXPECT_EQ(app()._conv_progress.at(f[3].get()), 0.5);
  EXPECT_EQ(f[1]->file_status, "bad");
  pump({FileStatusMsg{f[1], std::string(STATUS_ERROR), "   "}});
  // Three blanks are not an empty note: they are taken, stripped and stored as an empty text. A
  // truly empty note, as in the step before, means no change.
  EXPECT_EQ(f[1]->file_status, "");
  pump({FileStatusMsg{f[6], std::string(STATUS_CONVERTING), ""}});
  // A file that starts converting with no progress reported yet gets an entry at 0.0, whereas file
  // 3 above kept the 0.5 it already had.
  EXPECT_EQ(app()._conv_progress.at(f[6].get()), 0.0);

  // Outside a batch the record and its entry change, the bar and the line do not.
  app().converting = false;
  const double before = bar();
  tk().call({*app().status_label, "configure", "-text", "idle"});
  app().status_queue.put(FileStatusMsg{f[7], std::string(STATUS_DONE), ""});
  app().status_queue.put(StatusTextMsg{"idle"});
  // Waits on the record and not on the line, because the line reads "idle" before and after and
  // could not show that the message was handled.
  tk().run_until([&] { return f[7]->status == STATUS_DONE; }, 20s);
  EXPECT_EQ(bar(), before);
  EXPECT_EQ(app()._conv_progress.at(f[7].get()), 1.0);
}

TEST_F(AppStatusTest, DoneRecordsTheOutputTheRouteWrote) {
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out / "sub");
  app().output_var.set(out.string());
  // The route names what it wrote in its message; a path the scan left in the record is not it.
  FileRef copied = record("sub/clip.mxf");
  copied->output_path = (out / "sub" / "clip.mov").string();  // the scan's provisional path
  // Both flags start as true so that the false values expected below can only come from the
  // handling of Done.
  copied->_user_skipped = true;
  copied->_force = true;
  FileRef outside = record("b.mov");
  FileRef named = record("c.mov");
  named->output_path = (dir_.path() / "stale" / "c.mov").string();
  const std::string copy_out = (out / "sub" / "clip.mxf").string();
  const std::string outside_out = (dir_.path() / "elsewhere" / "b.mxf").string();
  pump({AddFileMsg{copied}, AddFileMsg{outside}, AddFileMsg{named},
        FileStatusMsg{copied, std::string(STATUS_DONE), "", copy_out},
        FileStatusMsg{outside, std::string(STATUS_DONE), "", outside_out},
        FileStatusMsg{named, std::string(STATUS_DONE), ""}});
  // An output inside the output folder is recorded relative to it, with its subfolder:
  // out/sub/clip.mxf becomes sub/clip.mxf. One that lies outside, like b.mxf, keeps its full path.
  EXPECT_EQ(copied->_recorded_out, "sub/clip.mxf");
  EXPECT_EQ(copied->output_path, copy_out);
  EXPECT_FALSE(copied->_user_skipped);
  EXPECT_FALSE(copied->_force);
  EXPECT_EQ(outside->_recorded_out, outside_out);
  // No output named: the naming's own output is recorded.
  EXPECT_EQ(named->_recorded_out, "c.mov");
}

TEST_F(AppStatusTest, BatchCompletionSavesTheOutputRecordWithTheRecordedOutputs) {
  const fs::path src = dir_.path() / "src";
  const fs::path out = dir_.path() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  // The record is written into the source folder, so the root has to be set by hand here, where no
  // scan has done it.
  app().source_root = src.string();
  app().output_var.set(out.string());
  FileRef f = record("clip.mov");
  f->output_path = (out / "clip.mov").string();
  app().converting = true;
  pump({AddFileMsg{f}, ConvertStartMsg{1}, FileStatusMsg{f, std::string(STATUS_DONE), ""}, ConvertDoneMsg{}});
  const std::optional<std::string> saved = test::read_file(src / ".qorconvert.json");
  ASSERT_TRUE(saved) << "no output record";
  EXPECT_NE(saved->find("\"clip.mov\""), std::string::npos) << *saved;
  for (const std::string& w : report_windows())
    tk().call({"destroy", w});
}

// Each clip's entry is written as its Done arrives, before the batch ends: what a killed batch
// finished is in the record. Read back by Python's json.
TEST_F(AppStatusTest, EachFinishedClipIsInTheRecordBeforeTheBatchEnds) {
  const fs::path src = dir_.path() / "src";
  const fs::path out = dir_.path() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  app().source_root = src.string();
  app().output_var.set(out.string());
  FileRef a = record("a.mov"), b = record("b.mov"), c = record("c.mov");
  for (const FileRef& f : {a, b, c})
    f->output_path = (out / fs::path(f->rel_path)).string();
  // No ConvertDoneMsg follows in this test, so whatever the file holds was written while the batch
  // was still open.
  app().converting = true;
  pump({AddFileMsg{a}, AddFileMsg{b}, AddFileMsg{c}, ConvertStartMsg{3},
        FileStatusMsg{a, std::string(STATUS_DONE), "", (out / "a.mov").string()},
        FileStatusMsg{b, std::string(STATUS_DONE), "", (out / "b.mov").string()},
        FileStatusMsg{c, std::string(STATUS_CONVERTING), "→ c.mov"}});
  const std::string outputs = test::python(R"(
import json, sys
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
print(",".join(k + "=" + v.get("output", "") for k, v in sorted(files.items())))
)",
                                           {(src / ".qorconvert.json").string()});
  // The script would print "c.mov=" if the clip still converting had an entry, so this also shows
  // that it has none. The newline at the end comes from Python's print.
  EXPECT_EQ(outputs, "a.mov=a.mov,b.mov=b.mov\n");
  // The completion message that would lower this flag was never sent, so the test lowers it.
  app().converting = false;
}

TEST_F(AppStatusTest, BatchCompletionSummarisesTheWholeList) {
  std::vector<StatusMessage> msgs;
  // The record is returned after it is queued in msgs. Both share one object, so a field set on
  // the result before the pump runs, such as dxv_copied, is seen when the message is handled.
  const auto add = [&](const std::string& rel, std::string_view status) {
    FileRef f = record(rel, status);
    msgs.emplace_back(AddFileMsg{f});
    return f;
  };
  for (int i = 0; i < 3; ++i)
    add("done" + std::to_string(i) + ".mov", STATUS_DONE);
  add("copied.mov", STATUS_DONE)->dxv_copied = true;
  add("skip1.mov", STATUS_SKIPPED);
  add("skip2.mov", STATUS_SKIPPED);
  FileRef busy = add("busy.mov", STATUS_CONVERTING);
  pump(std::move(msgs));

  struct Case {
    bool cancel;
    const char* first;
  };
  for (const Case c : {Case{true, "Cancelled"}, Case{false, "Done"}}) {
    SCOPED_TRACE(c.first);
    // The completion turns a file still converting back to pending, so the second pass has to set
    // it again. The buttons are likewise put into the opposite of the states expected afterwards.
    busy->status = std::string(STATUS_CONVERTING);
    app().converting = true;
    app().cancel_btn->configure({.state = "normal"});
    app().convert_btn->configure({.state = "disabled"});
    app().convert_sel_btn->configure({.state = "disabled"});
    app().cancel_flag.reset();
    if (c.cancel) app().cancel_flag.cancel();
    app().status_queue.put(ConvertDoneMsg{});
    // Four files are Done, but the copied one is counted apart, which gives 3 converted and 1
    // copied. Of the seven files six are counted. Only the first word depends on the cancel flag.
    // Each number is tied to its word by a no-break space, which a plain space would not match.
    const std::string expected =
        std::string(c.first) +
        "  \u00b7  3\u00a0converted  \u00b7  1\u00a0copied  \u00b7  2\u00a0skipped  \u00b7  0\u00a0errors  "
        "\u00b7  0\u00a0manual";
    ASSERT_TRUE(tk().run_until([&] { return line() == expected; }, 20s)) << line();
    EXPECT_FALSE(app().converting);
    EXPECT_EQ(bar(), 100.0);
    EXPECT_EQ(busy->status, STATUS_PENDING);  // counted in none of the numbers
    EXPECT_EQ(app().cancel_btn->state(), "disabled");
    EXPECT_EQ(app().convert_btn->state(), "normal");
    EXPECT_EQ(app().convert_sel_btn->state(), "normal");
    // The file left Pending needs attention: the summary window lists it under NOT REACHED alone.
    const auto wins = report_windows();
    ASSERT_EQ(wins.size(), 1u);
    EXPECT_EQ(text_of(wins[0]), "\nNOT REACHED\n  busy.mov\n");
    // The export button belongs to windows with errors or manual files; a window that lists only
    // files not reached goes without it.
    EXPECT_FALSE(tk().window_exists(wins[0] + ".buttons.export"));
    // Without this the next pass would find two report windows and stop at the size check.
    tk().call({"destroy", wins[0]});
  }
}

TEST_F(AppStatusTest, KeptFilesAreWarnedOnceAndClosingTheWindowMeanwhileIsSafe) {
  std::vector<StatusMessage> msgs;
  // Nine files are one more than the box names: k0 to k7 are listed and an ellipsis stands for the
  // ninth.
  for (int i = 0; i < 9; ++i) {
    FileRef f = record("k" + std::to_string(i) + ".mov", STATUS_DONE);
    f->_protected = true;
    msgs.emplace_back(AddFileMsg{f});
  }
  pump(std::move(msgs));
  std::string seen;
  app().status_queue.put(ConvertDoneMsg{});
  seen = answer_box_when_it_opens([&] {
    tk().run_until([&] { return line().find("kept (not overwritten)") != std::string::npos; }, 20s);
  });
  tk().run_until([&] { return !seen.empty(); }, 20s);
  EXPECT_TRUE(
      seen.starts_with("9 file(s) were not converted because their output already exists:\n\nk0.mov\nk1.mov"))
      << seen;
  EXPECT_NE(seen.find("k7.mov\n\u2026\n\nNothing was overwritten."), std::string::npos) << seen;
  // The length is in bytes: the middle dot and the no-break space take two each in UTF-8, so the
  // tail is 2 + 2 + 2 + 1 + 2 + 22 = 31. Changing the wording means counting again.
  EXPECT_EQ(line().substr(line().size() - 31), "  \u00b7  9\u00a0kept (not overwritten)");
  // The flags are consumed: a second completion warns about nothing.
  for (const FileRef& f : app().files)
    EXPECT_FALSE(f->_protected);

  // The main window closed while the warning is open: the completion stops quietly.
  FileRef again = record("again.mov", STATUS_DONE);
  again->_protected = true;
  pump({AddFileMsg{again}});
  testing::internal::CaptureStderr();
  // Declared before it is assigned because the lambda schedules itself again every 20 ms until the
  // box exists. It is captured by reference, so it has to live until the last timer has run; the
  // wait for the root to go sees to that.
  std::function<void()> close_when_open;
  close_when_open = [&] {
    if (tk().window_exists(".__tk__messagebox")) {
      // This runs from the event loop inside the open box, so the completion handler is still
      // waiting further up the stack when its main window disappears.
      app()._on_close();
      return;
    }
    tk().after(20, close_when_open);
  };
  tk().after(20, close_when_open);
  app().status_queue.put(ConvertDoneMsg{});
  ASSERT_TRUE(tk().run_until([&] { return root_gone(); }, 20s));
  const std::string err = testing::internal::GetCapturedStderr();
  // A message whose handling throws is reported on standard error, so silence here means that the
  // handler noticed the closed window and returned.
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
}

TEST_F(AppStatusTest, AttentionWindowListsErrorsManualAndWaitingFiles) {
  // Fifty lines of 99 letters and a newline make 5000 characters, well over the 2000 that the
  // window shows of one error.
  std::string long_text;
  for (int i = 0; i < 50; ++i)
    long_text += std::string(99, 'x') + "\n";
  std::vector<StatusMessage> msgs;
  const auto add = [&](const std::string& rel, std::string_view status, const std::string& note = "") {
    FileRef f = record(rel, status);
    f->file_status = note;
    msgs.emplace_back(AddFileMsg{f});
    return f;
  };
  add("a/err.mov", STATUS_ERROR, "first\nsecond");
  // A note of blanks only must not produce an arrow line: the expected text goes straight from
  // quiet.mov to long.mov.
  add("quiet.mov", STATUS_ERROR, "  ");
  add("long.mov", STATUS_ERROR, long_text);
  // The notes on this file and on wait.mov must not show up: only errors have their text printed
  // below the name.
  FileRef alpha = add("alpha.mov", STATUS_MANUAL, "a note");
  add("wait.mov", STATUS_PENDING, "a note");
  add("ok.mov", STATUS_DONE);
  add("skip.mov", STATUS_SKIPPED);
  pump(std::move(msgs));
  pump({ConvertDoneMsg{}});
  const auto wins = report_windows();
  ASSERT_EQ(wins.size(), 1u);
  const std::string w = wins[0];
  EXPECT_EQ(tk().call({"wm", "title", w}), "Files that need attention");
  EXPECT_EQ(tk().call({"wm", "transient", w}), ".");
  EXPECT_EQ(tk().call({w + ".head", "cget", "-text"}), "FILES THAT NEED ATTENTION");
  EXPECT_EQ(tk().call({w + ".count", "cget", "-text"}),
            "3 error(s)  \u00b7  1 manual  \u00b7  1 not reached");
  // The last 2000 characters are exactly 20 of the 100-character lines. Stripping removes the
  // final newline and leaves 1999, and the 19 newlines still inside become spaces, so the error
  // fits on one row.
  const std::string tail = std::string(text::strip(std::string(long_text.end() - 2000, long_text.end())));
  std::string flat = tail;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_EQ(text_of(w),
            "\nERRORS\n  a/err.mov\n    \u21b3 first second\n  quiet.mov\n  long.mov\n    \u21b3 " +
                std::string(text::strip(flat)) +
                "\n\nMANUAL (alpha)\n  alpha.mov\n\nNOT REACHED\n  wait.mov\n");
  EXPECT_EQ(tk().call({w + ".tf.text", "cget", "-state"}), "disabled");
  EXPECT_EQ(tk().call({w + ".tf.text", "cget", "-wrap"}), "none");
  EXPECT_EQ(tk().call({w + ".tf.text", "tag", "cget", "errmsg", "-foreground"}), "#b71c1c");
  // Row 1 is blank and row 2 is the ERRORS heading, so two lines below the start is the first file
  // name.
  EXPECT_EQ(tk().call({w + ".tf.text", "tag", "names", "1.0 + 2 lines"}), "error");
  EXPECT_EQ(tk().call({"winfo", "class", w + ".tf.vs"}), "TScrollbar");
  // Export on the left, Close on the right; Close destroys the window.
  EXPECT_TRUE(tk().window_exists(w + ".buttons.export"));
  EXPECT_EQ(tk().call({"pack", "info", w + ".buttons.export"}).find("-side left") != std::string::npos, true);
  press(w + ".buttons.close");
  EXPECT_FALSE(tk().window_exists(w));

  // Nothing needs attention: no window.
  for (const FileRef& f : app().files)
    f->status = std::string(STATUS_DONE);
  app()._log_summary();
  EXPECT_TRUE(report_windows().empty());
  // And nothing to export: the export says so.
  EXPECT_EQ(answer_box_when_it_opens([&] { app()._export_manual_files(".", {}); }),
            "No files to copy.\n\nSelect files in the list first, or scan a folder.");
}

TEST_F(AppStatusTest, ErrorsWindowListsAndCopiesTheFailedFiles) {
  const std::string none = answer_box_when_it_opens([&] { app()._show_errors(); });
  EXPECT_EQ(none, "No errors \u2014 every file converted or is still pending.");
  EXPECT_TRUE(report_windows().empty());

  // The name starts with a dash on purpose. It comes first in the copied text, where Tk's
  // clipboard command would take it for an option unless the data is marked off from the options.
  FileRef a = record("-dash/a.mov", STATUS_ERROR);
  FileRef b = record("b.mov", STATUS_ERROR);
  b->file_status = "line one\nline two";
  pump({AddFileMsg{a}, AddFileMsg{b}, AddFileMsg{record("fine.mov", STATUS_DONE)}});
  app()._show_errors();
  app()._show_errors();  // each press opens a window of its own
  const auto wins = report_windows();
  ASSERT_EQ(wins.size(), 2u);
  const std::string w = wins[0];
  EXPECT_EQ(tk().call({"wm", "title", w}), "Conversion errors");
  EXPECT_EQ(tk().call({"wm", "minsize", w}), "560 360");
  EXPECT_EQ(tk().call({w + ".count", "cget", "-text"}), "2 file(s) failed");
  // Unlike the attention window, this one has no heading and no blank first row. A line break
  // within a note becomes a space so that each error stays on one row.
  EXPECT_EQ(text_of(w), "  -dash/a.mov\n  b.mov\n    \u21b3 line one line two\n");
  EXPECT_EQ(tk().call({"winfo", "class", w + ".tf.vs"}), "Scrollbar");
  EXPECT_EQ(tk().call({w + ".tf.vs", "cget", "-width"}), "17");
  EXPECT_EQ(tk().call({w + ".tf.hs", "cget", "-troughcolor"}), CARD);

  // The copy takes the texts as they are when pressed.
  b->file_status = "changed\nsince";
  // The file no longer counts as failed, yet it is still copied: the window holds on to the
  // records it was opened with and reads their notes only at the press.
  b->status = std::string(STATUS_DONE);
  press(w + ".buttons.copy");
  // The copy keeps line breaks that the window flattens, and a file without a note still gets its
  // name, colon and space.
  EXPECT_EQ(tk().call({"clipboard", "get"}), "-dash/a.mov: \nb.mov: changed\nsince");
}

}  // namespace
}  // namespace qorconvert
