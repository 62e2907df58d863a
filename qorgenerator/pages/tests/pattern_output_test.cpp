// The foot of the Test Patterns page in a real window at the tool's start-up size: the LTC
// AUDIO section and the export rows (clips rendered through the real render queue and read
// back with ffprobe), the PREVIEW card, and the traces that redraw the preview.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/process.h"
#include "testing/private_display.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/tests/ltc_decode.h"
#include "qorgenerator/tests/media_helpers.h"
#include "qorgenerator/tests/panel_fixture.h"
#include "testing/temp_dir.h"
#include "qorgenerator/tests/x_input.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::xdo;

// Counts the preview requests that reach the panel.
class CountingTab : public QORGeneratorTab {
 public:
  using QORGeneratorTab::QORGeneratorTab;
  // Only counts, drawing nothing, so no test here gets a drawn frame from a preview request.
  // PressAndDragOnTheCanvas has to fill _preview_box by hand for that reason. A call made while
  // the base constructor runs would not be counted, because the override is not yet in place then.
  void _update_preview() override { ++previews; }
  // Tests compare this with a value read just before the step under test, never with an absolute
  // number, because building the panel also leads to a preview request of its own a moment later.
  int previews = 0;
};

// Builds the panel, then looks widgets up by the text, class or parent they have at run time
// instead of by fixed path. The lookups ask Tk afresh on each call, which matters in tests that
// destroy the panel and open a second one.
class PatternOutput : public testing::PanelTest<CountingTab> {
 protected:
  PatternOutput() : PanelTest("qorgen-patout") {}
  // The panel with the Test Patterns page in front.
  CountingTab& open() {
    // The order counts. The base builds the panel, the notebook page is selected, and an update
    // lets Tk lay it out, so that later size and position queries give real numbers. Raising "."
    // puts the window on top, because the tests click with the real pointer and a click goes to
    // whichever window is uppermost at that spot.
    PanelTest::open();
    tk().call({tab_->nb, "select", tab_->tab_patterns});
    tk().update();
    tk().call({"raise", "."});
    tk().update();
    return *tab_;
  }
  // The scrolled column has no handle of its own here, so it is reached as the parent of a frame
  // known to sit in it.
  std::string inner() { return tk().call({"winfo", "parent", tab_->f_global_overlay}); }
  // Tk lists packed children in packing order, so for rows packed from the top the index in this
  // list is the position on the page. Tests count from its end to find the foot.
  std::vector<std::string> slaves(const std::string& w) { return tk().call_list({"pack", "slaves", w}); }
  std::string cget(const std::string& w, const char* option) { return tk().call({w, "cget", option}); }

  // Every window below `root` (itself included) for which `pred` holds, in stacking order.
  std::vector<std::string> find(const std::string& root,
                                const std::function<bool(const std::string&)>& pred) {
    std::vector<std::string> out;
    // A std::function rather than a plain lambda, because the body calls itself by name through
    // the reference capture. A widget is tested before its children, so front() of the result is
    // the outermost match on the first matching branch.
    std::function<void(const std::string&)> walk = [&](const std::string& w) {
      if (pred(w)) out.push_back(w);
      for (const std::string& c : tk().call_list({"winfo", "children", w}))
        walk(c);
    };
    walk(root);
    return out;
  }
  std::string with_text(const std::string& root, const std::string& text) {
    auto found = find(root, [&](const std::string& w) {
      // Asking for -text on a widget class without that option, such as a frame or canvas, raises
      // a Tcl error. It counts as no match here; uncaught, it would end the search at the first
      // frame.
      try {
        return cget(w, "-text") == text;
      } catch (const tk::Error&) {
        return false;
      }
    });
    // An empty string means nothing matched. Callers check for it before using the path, since
    // asking winfo about an empty path would only give a confusing Tcl error.
    return found.empty() ? std::string() : found.front();
  }
  // The texts a drawn button or card shows.
  std::vector<std::string> canvas_texts(const std::string& canvas) {
    std::vector<std::string> out;
    for (const std::string& id : tk().call_list({canvas, "find", "all"}))
      if (tk().call({canvas, "type", id}) == "text")
        out.push_back(tk().call({canvas, "itemcget", id, "-text"}));
    return out;
  }
  // The drawn button below `root` that shows `text`.
  std::string button(const std::string& root, const std::string& text) {
    auto found = find(root, [&](const std::string& w) {
      if (tk().call({"winfo", "class", w}) != "Canvas") return false;
      auto texts = canvas_texts(w);
      // Exactly one text item, equal to the whole label. A canvas that draws several texts is
      // thereby never taken for a button, even if one of them matches.
      return texts.size() == 1 && texts[0] == text;
    });
    return found.empty() ? std::string() : found.front();
  }

};

// Walks the section in the order a user meets it: defaults on a new page, the closed section, the
// fixed foot under each pattern, the codec chooser in both directions, then the section opened by
// a click. Later steps build on the state the earlier ones leave.
TEST_F(PatternOutput, LtcSectionAndExportRowsStayAtTheFoot) {
  CountingTab& t = open();
  const std::pair<const char*, const char*> defaults[] = {{"v_embed_ltc", "0"},
                                                          {"v_ltc_placement", "mono"},
                                                          {"v_pat_out_dir", ""},
                                                          {"v_pat_out_name", "testpattern"},
                                                          {"v_pat_codec", "libx264"}};
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(v(name).get(), value) << name;

  // The section starts closed: its header is packed, its body is not.
  const std::string title = with_text(inner(), "LTC AUDIO (optional)");
  ASSERT_FALSE(title.empty());
  const std::string header = tk().call({"winfo", "parent", title});
  // The arrow is a sibling of the title under the same header. Its glyph is held in a Tcl
  // variable, so the test reads the variable's name from the widget and then its value with a
  // one-argument "set".
  const std::string arrow = header + ".arrow";
  EXPECT_EQ(tk().call({"set", cget(arrow, "-textvariable")}), "\u25b8");
  const std::string check = with_text(inner(), "Embed LTC audio track");
  ASSERT_FALSE(check.empty());
  const std::string body = tk().call({"winfo", "parent", check});
  // A widget that no geometry manager holds reports an empty manager, so a closed body exists but
  // is not "pack". After the click below, the same query has to answer "pack".
  EXPECT_NE(tk().call({"winfo", "manager", body}), "pack");

  // The foot of the column, whatever pattern is selected: TEXT OVERLAY, the LTC header, the five
  // export rows.
  auto foot = [&] {
    std::vector<std::string> s = slaves(inner());
    // The min keeps the iterator from stepping in front of begin() when fewer than seven rows are
    // packed. A short list then comes back short, and the size assertion below reports it.
    return std::vector<std::string>(s.end() - std::min<std::size_t>(s.size(), 7), s.end());
  };
  const std::vector<std::string> first = foot();
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], t.f_text_overlay_section);
  EXPECT_EQ(first[1], header);
  const std::vector<std::vector<std::string>> row_texts{{"File name"}, {"Codec"}, {"Export folder"}};
  // Index 2 skips the overlay section and the LTC header, so first[2] to first[4] are the labelled
  // rows and first[5] and first[6] the two button rows.
  for (std::size_t i = 0; i < row_texts.size(); ++i)
    EXPECT_FALSE(with_text(first[2 + i], row_texts[i][0]).empty()) << first[2 + i];
  EXPECT_FALSE(button(first[5], "Browse\u2026").empty());
  EXPECT_FALSE(button(first[5], "Use QOR Convert source").empty());
  EXPECT_FALSE(button(first[6], "\u25a6  Generate Now").empty());
  EXPECT_FALSE(button(first[6], "\u2795  Add to Queue").empty());
  for (const Label& l : PATTERN_LABELS) {
    select_pattern(l.first);
    // Compares widget paths, not just texts. Selecting a pattern may swap its option frames
    // further up, but it must neither rebuild these seven rows nor pack anything after them.
    EXPECT_EQ(foot(), first) << l.first;
  }

  // Field widths and the codec chooser.
  auto entry_in = [&](const std::string& row) {
    // at(0) throws when the row has no entry, which fails the test cleanly where an index into an
    // empty vector would be undefined.
    return find(row, [&](const std::string& w) { return tk().call({"winfo", "class", w}) == "Entry"; }).at(0);
  };
  EXPECT_EQ(cget(entry_in(first[2]), "-width"), "22");
  EXPECT_EQ(cget(entry_in(first[4]), "-width"), "26");
  const std::string codec_box = find(first[3], [&](const std::string& w) {
                                  return tk().call({"winfo", "class", w}) == "TCombobox";
                                }).at(0);
  EXPECT_EQ(tk().call({codec_box, "get"}), "H.264 (.mp4)");
  EXPECT_EQ(cget(codec_box, "-state"), "readonly");
  EXPECT_EQ(cget(codec_box, "-width"), "30");
  tk().call({codec_box, "set", "PNG \u2014 still frame (.png, alpha-capable)"});
  // Setting a combobox from a script does not send its selection event, so the test sends it as a
  // user's pick would. Without it the handler that turns the label into the codec key would not
  // run.
  tk().call({"event", "generate", codec_box, "<<ComboboxSelected>>"});
  EXPECT_EQ(v("v_pat_codec").get(), "png");
  v("v_pat_codec").set("prores_ks");  // as a restore writes it
  // The variable holds the key ("prores_ks") and the box shows the label, so the mapping has to
  // work both ways. This is the direction from key to label.
  EXPECT_EQ(tk().call({codec_box, "get"}), "ProRes 4444 (.mov, alpha-capable)");

  // Opened by a real click on its header: the check box, the hint, the Channel row.
  scroll_column_to_end(inner());
  // The click is a real one at the title's place on the screen, which is why the column is
  // scrolled down first.
  click(title);
  ASSERT_EQ(tk().call({"winfo", "manager", body}), "pack");
  EXPECT_EQ(tk().call({"set", cget(arrow, "-textvariable")}), "\u25be");
  const std::vector<std::string> parts = slaves(body);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], check);
  EXPECT_EQ(
      cget(parts[1], "-text"),
      "This LTC always runs at the PATTERN card's own Frame rate above (not a separate setting) \u2014 if "
      "you're also using the LTC Generator tab for a matching standalone file, make sure its Frame rate is "
      "set the same, or the two will drift apart.");
  EXPECT_EQ(cget(parts[1], "-wraplength"), "320");
  EXPECT_EQ(cget(parts[1], "-style"), "QGDim.TLabel");
  EXPECT_FALSE(with_text(parts[2], "Channel").empty());
  const std::string channel = find(parts[2], [&](const std::string& w) {
                                return tk().call({"winfo", "class", w}) == "TCombobox";
                              }).at(0);
  EXPECT_EQ(tk().call_list({channel, "cget", "-values"}),
            (std::vector<std::string>{"mono", "ch1", "ch2", "both"}));
  EXPECT_EQ(cget(channel, "-state"), "readonly");
  EXPECT_EQ(cget(channel, "-width"), "10");
  EXPECT_EQ(tk().call({channel, "get"}), "mono");

  // Ticking the box, picking a channel, typing a name or folder leaves the preview alone.
  const int before = t.previews;
  click(check);
  EXPECT_EQ(v("v_embed_ltc").get(), "1");
  tk().call({channel, "set", "ch2"});
  tk().call({"event", "generate", channel, "<<ComboboxSelected>>"});
  EXPECT_EQ(v("v_ltc_placement").get(), "ch2");
  v("v_pat_out_name").set("other");
  v("v_pat_out_dir").set("/tmp");
  EXPECT_EQ(t.previews, before);
}

// Replaces the folder dialog with a stub, so the buttons can be clicked for real without a modal
// window holding up the event loop.
TEST_F(PatternOutput, FolderButtons) {
  CountingTab& t = open();
  scroll_column_to_end(inner());
  // One answer for each Browse click, taken from the front. The empty second one stands for a
  // cancelled dialog; another Browse click would need another entry.
  std::vector<std::string> answers{(dir_.path() / "chosen").string(), ""};
  t._choose_folder = [&](const std::string& owner) {
    EXPECT_EQ(owner, ".");
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  // The folder buttons are the last row but one, with the Generate and Queue row below them.
  const std::string buttons_row = slaves(inner()).at(slaves(inner()).size() - 2);
  const std::string browse = button(buttons_row, "Browse\u2026");
  click(browse);
  EXPECT_EQ(v("v_pat_out_dir").get(), (dir_.path() / "chosen").string());
  click(browse);  // cancelled: the folder stays
  EXPECT_EQ(v("v_pat_out_dir").get(), (dir_.path() / "chosen").string());
  // Opened on its own, the generator has no host folders to offer.
  click(button(buttons_row, "Use QOR Convert source"));
  // Exactly one box after three clicks shows that neither choosing a folder nor cancelling raises
  // a message.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "QOR Generator");
  EXPECT_EQ(boxes_[0].text, "QOR Convert has no source/output folder set yet.");
  EXPECT_EQ(v("v_pat_out_dir").get(), (dir_.path() / "chosen").string());
}

// Each case sets the page, clicks the button, waits for the clip and asks ffprobe what was really
// written, so the job, the queue, the ffmpeg command and the final file name are tested together.
TEST_F(PatternOutput, GenerateNowRendersThroughTheQueue) {
  CountingTab& t = open();
  scroll_column_to_end(inner());
  const std::string generate = button(inner(), "\u25a6  Generate Now");
  ASSERT_FALSE(generate.empty());
  // A 64 x 64 clip of one second keeps six real renders short, and 64 is even, as H.264 requires.
  v("v_pat_w").set("64");
  v("v_pat_h").set("64");
  v("v_pat_dur").set("00:00:01");
  // Neither "out" nor "deeper" is made by the test, so the first case passes only if the program
  // creates the whole path.
  v("v_pat_out_dir").set((dir_.path() / "out" / "deeper").string());
  v("v_logo_mode").set(LOGO_MODE_NONE);
  v("v_text_show").set("0");
  struct Case {
    const char* codec;
    bool embed;
    const char* placement;
    const char* name;
    const char* file;
    const char* video_codec;
    const char* channels;  // "" when the clip has no audio
  };
  // Extension and audio follow from codec and LTC together. libx264 gives .mp4 without LTC but
  // .mov with it; "mono" makes a one-channel track, while "ch2" and "both" make two channels. A
  // name of blanks falls back to "testpattern".
  const Case cases[] = {
      {"libx264", false, "mono", "plain", "plain.mp4", "h264", ""},
      {"libx264", true, "mono", "ltc", "ltc.mov", "h264", "1"},
      {"libx264", true, "ch2", "ltc_ch2", "ltc_ch2.mov", "h264", "2"},
      {"prores_ks", true, "both", "pro", "pro.mov", "prores", "2"},
      {"png", true, "mono", "still", "still.png", "png", ""},  // a still carries no LTC
      {"libx264", false, "mono", "  ", "testpattern.mp4", "h264", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    v("v_pat_codec").set(c.codec);
    v("v_embed_ltc").set(c.embed ? "1" : "0");
    v("v_ltc_placement").set(c.placement);
    v("v_pat_out_name").set(c.name);
    const std::size_t rows = t._queue_rows.size();
    // Generating moves the notebook to the queue page, so from the second case on the button is
    // hidden until its page is selected again.
    tk().call({t.nb, "select", t.tab_patterns});
    tk().update();
    click(generate);
    ASSERT_EQ(t._queue_rows.size(), rows + 1);
    EXPECT_EQ(tk().call({t.nb, "select"}), t.tab_queue);
    const fs::path out = dir_.path() / "out" / "deeper" / c.file;
    // run_until keeps the event loop turning while it waits, which the queue needs to make
    // progress. The probes start as soon as the path exists, so the clip has to be complete by the
    // time it appears under its final name.
    ASSERT_TRUE(tk().run_until([&] { return fs::exists(out); }, 60s)) << out;
    EXPECT_EQ(testing::probe_stream(out.string(), "codec_name"), c.video_codec);
    EXPECT_EQ(testing::probe_stream(out.string(), "width"), "64");
    EXPECT_EQ(testing::probe_stream(out.string(), "channels", "a:0"), c.channels);
    // One second at the page's default rate of 25 gives 25 frames. A still has no such count to
    // compare.
    if (std::string(c.codec) != "png") EXPECT_EQ(testing::probe_stream(out.string(), "nb_read_frames"), "25");
  }
  // Across the six cases no message box may appear, not even for the blank name or for a still
  // with LTC ticked.
  EXPECT_TRUE(boxes_.empty());
}

// A name of 255 bytes with its extension renders through the queue at an odd size ProRes takes;
// one byte more is refused before anything is queued or written.
TEST_F(PatternOutput, NamesOfTheLongestLengthRender) {
  CountingTab& t = open();
  // 67 x 33 is odd both ways, which H.264 would be refused for, so this also shows that the size
  // rule depends on the codec.
  const std::pair<const char*, const char*> page[] = {{"v_pat_w", "67"},        {"v_pat_h", "33"},
                                                      {"v_pat_dur", "00:00:01"}, {"v_logo_mode", "none"},
                                                      {"v_text_show", "0"},      {"v_pat_codec", "prores_ks"}};
  for (const auto& [name, value] : page)
    v(name).set(value);
  v("v_pat_out_dir").set(dir_.path().string());
  // 251 letters and the four bytes of ".mov" make 255. The name has no byte to spare, so a working
  // file named by adding a suffix to it could not be created.
  const std::string longest(251, 'n');  // + ".mov"
  v("v_pat_out_name").set(longest);
  t._on_generate_pattern();
  const fs::path out = dir_.path() / (longest + ".mov");
  ASSERT_TRUE(tk().run_until([&] { return fs::exists(out); }, 60s)) << out;
  EXPECT_EQ(testing::probe_stream(out.string(), "width"), "67");
  EXPECT_EQ(testing::probe_stream(out.string(), "nb_read_frames"), "25");
  // One more letter makes 252 + 4 = 256 bytes. The check has to count the extension, since the
  // typed name alone is still under the limit.
  v("v_pat_out_name").set(longest + "n");
  t._on_generate_pattern();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.starts_with("The file name is too long (256 bytes")) << boxes_[0].text;
  EXPECT_EQ(t._queue_rows.size(), 1u);
  // The clip can be in place before the queue has finished with the job. The folder is listed only
  // once the row says "Done", so that files still in use are not mistaken for leftovers.
  ASSERT_TRUE(tk().run_until(
      [&] {
        return tk().call_list({t.tree_queue, "item", t._queue_rows.begin()->second, "-values"}).at(1).starts_with(
            "Done");
      },
      60s));
  std::vector<std::string> names;
  for (const fs::path& p : fs::directory_iterator(dir_.path()))
    names.push_back(p.filename().string());
  // The output folder is the test's own temporary one, so a single entry shows both that the
  // render left no working file behind and that the refused job wrote nothing.
  EXPECT_EQ(names, std::vector<std::string>{out.filename().string()});
}

// The two pages are given different rates, and the level is moved off its default, so that the
// audio itself shows which setting was used.
TEST_F(PatternOutput, EmbeddedLtcRunsAtThePatternRateAndTheLtcPageLevel) {
  CountingTab& t = open();
  scroll_column_to_end(inner());
  const std::pair<const char*, const char*> page[] = {
      {"v_pat_w", "64"},       {"v_pat_h", "64"},         {"v_pat_dur", "00:00:02"},
      {"v_pat_fps", "29.970"}, {"v_embed_ltc", "1"},      {"v_ltc_placement", "mono"},
      {"v_ltc_level", "-6.0"}, {"v_ltc_fps", "25"},       {"v_logo_mode", "none"},
      {"v_text_show", "0"},    {"v_pat_out_name", "ltc"}, {"v_pat_codec", "libx264"}};
  for (const auto& [name, value] : page)
    v(name).set(value);
  v("v_pat_out_dir").set(dir_.path().string());
  click(button(inner(), "\u25a6  Generate Now"));
  const fs::path out = dir_.path() / "ltc.mov";
  ASSERT_TRUE(tk().run_until([&] { return fs::exists(out); }, 60s)) << out;
  ASSERT_EQ(t._queue_rows.size(), 1u);

  // ffmpeg decodes the audio track to raw 32-bit little-endian floats on standard output. The
  // bytes are then copied straight into a float vector, which assumes a little-endian host.
  const std::string pcm =
      testing::run_ok({"ffmpeg", "-v", "error", "-i", out.string(), "-map", "0:a", "-f", "f32le", "-"}).out;
  std::vector<float> samples(pcm.size() / sizeof(float));
  std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(float));
  ASSERT_FALSE(samples.empty());
  // -6 dBFS peaks, not the -3 default: the level comes from the LTC page.
  float peak = 0;
  for (float x : samples)
    peak = std::max(peak, std::abs(x));
  // 10^(-6/20) is about 0.501, while the default of -3 would give about 0.708. The tolerance of
  // 0.01 tells them apart with ease.
  EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20.0), 0.01);
  // The clip's own rate (29.97), not the LTC page's 25: frame k reads k, one per 1/29.97 s.
  testing::LtcReader reader(30000.0 / 1001.0);
  reader.feed(samples.data(), samples.size());
  reader.finish(samples.back());
  const std::vector<testing::LtcRead>& frames = reader.frames();
  // Two seconds at 29.97 hold just under 60 frames. The bound of 58 leaves room for a frame or so
  // that the reader cannot complete at the ends.
  ASSERT_GE(frames.size(), 58u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Timecode at this rate counts 30 numbers to the second, so frame 45 reads 1 s 15 f and 1 * 30
    // + 15 = 45. The position check below expects 48000 * 1001 / 30000 = 1601.6 samples for each
    // frame; at the LTC page's 25 it would be 1920.
    EXPECT_EQ(frames[k].ss * 30 + frames[k].ff, static_cast<int>(k)) << k;
    // (libltc reports the first frame as starting a few samples early; the rest it places exactly.)
    if (k > 0) EXPECT_NEAR(static_cast<double>(frames[k].start), k * 48000 * 1001.0 / 30000.0, 2.0) << k;
  }
}

// Stages one job first, then uses the counts of queue rows and staged jobs as the measure: a
// refused request must show its message and leave both unchanged, while an accepted one adds a
// staged job.
TEST_F(PatternOutput, AddToQueueStagesAndChecksRefuse) {
  CountingTab& t = open();
  scroll_column_to_end(inner());
  v("v_pat_out_dir").set(dir_.path().string());
  const std::string queue = button(inner(), "\u2795  Add to Queue");
  click(queue);
  ASSERT_EQ(t._staged_jobs.size(), 1u);
  EXPECT_EQ(*t._staged_jobs[0]->label, "Pattern testpattern.mp4");
  EXPECT_EQ(*t._staged_jobs[0]->out_path, dir_.path() / "testpattern.mp4");
  const std::string row = t._queue_rows.begin()->second;
  // Value 1 of a queue row is its status. "Staged" shows that adding to the queue does not start
  // the render, unlike Generate Now.
  EXPECT_EQ(tk().call_list({t.tree_queue, "item", row, "-values"}).at(1), "Staged");

  // One page variable, the value to put in it, and how the message must begin. Only the start is
  // compared, so a row may leave out advice that follows.
  struct Refusal {
    const char* var;
    std::string value;
    const char* message_start;
  };
  // Each row is tried alone on a page that is otherwise at its defaults, which is why the messages
  // name 1080 or 1920 for the side that was not touched. The long name is 252 letters, 256 bytes
  // with ".mp4".
  std::vector<Refusal> refusals = {
      {"v_pat_dur", "0", "Duration must be greater than zero."},
      {"v_pat_dur", "-1:00", "Duration must be greater than zero."},
      {"v_pat_dur", "abc", "Duration could not be read: \"abc\"."},
      {"v_pat_dur", "", "Duration could not be read: \"\"."},
      {"v_pat_dur", "1:xx", "Duration could not be read: \"1:xx\"."},
      {"v_pat_w", "16385",
       "H.264 cannot encode a frame wider or taller than 16384px (this one is 16385x1080) \u2014 that is a hard limit "
       "of the H.264 codec itself, not this app. Use ProRes 4444 or PNG instead, which handle this resolution "
       "fine."},
      {"v_pat_out_name", "../escape", "The file name must be a plain name"},
      {"v_pat_out_name", "sub/dir", "The file name must be a plain name"},
      {"v_pat_out_name", "..", "The file name must be a plain name"},
      // What the encoder would refuse only after the job had been queued.
      {"v_pat_w", "853",
       "H.264 can only encode frames whose width and height are even (this one is 853x1080) \u2014 change the "
       "size"},
      {"v_pat_h", "1081", "H.264 can only encode frames whose width and height are even (this one is 1920x1081)"},
      {"v_pat_w", "0", "Width and height must be greater than zero (this one is 0x1080)."},
      {"v_pat_h", "-4", "Width and height must be greater than zero (this one is 1920x-4)."},
      {"v_pat_out_name", std::string(252, 'n'), "The file name is too long (256 bytes with its extension); a file "
                                                "name may have at most 255 bytes."},
  };
  // A codec whose encoder this ffmpeg's own list lacks (Debian's has no DXV encoder).
  if (!testing::lists_video_encoder("dxv"))
    refusals.push_back({"v_pat_codec", "dxv",
                        "DXV 3 cannot be made with this ffmpeg: it has no 'dxv' encoder \u2014 choose another codec."});
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.var) + "=" + r.value);
    // The old value is put back at the end of the pass. Left in place, a bad duration or size
    // would be reported again in the next row and hide the refusal being tested.
    const std::string old = v(r.var).get();
    v(r.var).set(r.value);
    boxes_.clear();
    tk().call({t.nb, "select", t.tab_patterns});
    tk().update();
    click(button(inner(), "\u25a6  Generate Now"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "QOR Generator");
    EXPECT_TRUE(boxes_[0].text.starts_with(r.message_start)) << boxes_[0].text;
    // The single row is the job staged at the top, so the refused request has not been queued.
    EXPECT_EQ(t._queue_rows.size(), 1u);
    v(r.var).set(old);
  }
  // HAP takes only multiples of 4, ProRes any size.
  v("v_pat_codec").set("hap");
  // 854 is even, so H.264 would take it, but 854 = 4 * 213 + 2 is no multiple of 4. The height of
  // 1080 = 4 * 270 is fine, so the width alone causes the refusal.
  v("v_pat_w").set("854");
  boxes_.clear();
  t._on_queue_pattern();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "HAP can only encode frames whose width and height are multiples of 4 (this one is 854x1080) \u2014 "
            "change the size, or use H.264, ProRes 4444 or PNG, which take this size.");
  EXPECT_EQ(t._staged_jobs.size(), 1u);
  v("v_pat_codec").set("prores_ks");
  t._on_queue_pattern();
  EXPECT_EQ(t._staged_jobs.size(), 2u);
  // Takes the ProRes job off the list again, so the two wide frames below bring the count from one
  // to three.
  t._staged_jobs.pop_back();
  v("v_pat_codec").set("libx264");
  // 16384 itself passes for H.264; ProRes takes more.
  v("v_pat_w").set("16384");
  t._on_queue_pattern();
  v("v_pat_w").set("20000");
  v("v_pat_codec").set("prores_ks");
  t._on_queue_pattern();
  EXPECT_EQ(t._staged_jobs.size(), 3u);
  // ...but no codec a frame past ffmpeg's picture limit, which 16384 x 16384 is.
  for (const char* codec : {"libx264", "prores_ks", "png"}) {
    v("v_pat_codec").set(codec);
    // The limit concerns the picture as a whole, not a side: 20000 x 1080 was accepted above with
    // 21.6 million pixels, while 16384 x 16384 has about 268 million.
    v("v_pat_w").set("16384");
    v("v_pat_h").set("16384");
    boxes_.clear();
    t._on_queue_pattern();
    ASSERT_EQ(boxes_.size(), 1u) << codec;
    EXPECT_TRUE(boxes_[0].text.starts_with("A 16384x16384 frame is more than ffmpeg can hold in one picture")) << boxes_[0].text;
    EXPECT_EQ(t._staged_jobs.size(), 3u);
  }
  v("v_pat_w").set("1920");
  v("v_pat_h").set("1080");
  for (const fs::path& p : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(p.filename().string().starts_with("escape")) << p;
}

// Reads jobs straight from _pattern_job_params without queueing or rendering them, so many
// combinations can be tried quickly. The job's fields are optionals, dereferenced here because a
// pattern job has to fill them in.
TEST_F(PatternOutput, JobReadsThePage) {
  CountingTab& t = open();
  v("v_pat_out_dir").set(dir_.path().string());
  RenderJob fresh = t._pattern_job_params();
  EXPECT_EQ(fresh.kind, "pattern");
  EXPECT_EQ(*fresh.pattern, "smpte_hd_bars");
  EXPECT_EQ(*fresh.width, 1920);
  EXPECT_EQ(*fresh.height, 1080);
  EXPECT_EQ(*fresh.fps, FpsKey::Fps25);
  EXPECT_EQ(*fresh.duration, 10.0);
  EXPECT_EQ(*fresh.logo_opacity, 1.0);
  EXPECT_EQ(*fresh.logo_padding, 24);
  EXPECT_EQ(*fresh.logo_custom_xy, (CenterPoint{0.85, 0.85}));
  EXPECT_EQ(*fresh.embed_ltc, false);
  EXPECT_EQ(*fresh.ltc_placement, "mono");
  EXPECT_EQ(*fresh.ltc_level, -3.0);
  EXPECT_EQ(*fresh.ltc_bits, 16);
  EXPECT_EQ(*fresh.codec, "libx264");
  EXPECT_EQ(*fresh.has_alpha, false);
  EXPECT_EQ(*fresh.out_path, dir_.path() / "testpattern.mp4");
  EXPECT_EQ(*fresh.label, "Pattern testpattern.mp4");
  // Pins the number of options handed to the pattern, so an option added or dropped shows up here.
  EXPECT_EQ(fresh.pattern_opts->size(), 44u);
  // Without a folder of its own (and no host) the clip goes to the desktop folder.
  v("v_pat_out_dir").set("  ");
  EXPECT_EQ(*t._pattern_job_params().out_path, fs::path(QORGeneratorTab::desktop_dir()) / "testpattern.mp4");
  v("v_pat_out_dir").set(dir_.path().string());

  // One page change at a time, each read back from a fresh job.
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::function<void(const RenderJob&)> check;
  };
  // Bad input is handled field by field. An unreadable width resets both sides, hence 1920 x 1080
  // although 720 was valid. An opacity of 150 is held at 1.0 and -20 at 0.0, while "abc" gives the
  // default 1.0. A scale of 33.5 is not rounded but replaced by 100.
  const Case cases[] = {
      {{{"v_pat_w", "abc"}, {"v_pat_h", "720"}},
       [](const RenderJob& j) { EXPECT_EQ(*j.width * *j.height, 1920 * 1080); }},
      {{{"v_pat_w", "1280.5"}}, [](const RenderJob& j) { EXPECT_EQ(*j.width, 1920); }},
      {{{"v_pat_w", "1280"}, {"v_pat_h", "720"}}, [](const RenderJob& j) { EXPECT_EQ(*j.height, 720); }},
      {{{"v_logo_opacity", "50"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 0.5); }},
      {{{"v_logo_opacity", "150"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 1.0); }},
      {{{"v_logo_opacity", "-20"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 0.0); }},
      {{{"v_logo_opacity", "abc"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_opacity, 1.0); }},
      {{{"v_logo_scale", "33.5"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_scale_pct, 100); }},
      {{{"v_logo_padding", "abc"}}, [](const RenderJob& j) { EXPECT_EQ(*j.logo_padding, 24); }},
      {{{"v_pat_out_name", "  clip 1  "}},
       [](const RenderJob& j) { EXPECT_EQ(j.out_path->filename(), "clip 1.mp4"); }},
      {{{"v_pat_out_name", "clip.mov"}},
       [](const RenderJob& j) { EXPECT_EQ(j.out_path->filename(), "clip.mov.mp4"); }},
      {{{"v_embed_ltc", "1"}},
       [](const RenderJob& j) {
         // With LTC embedded the same libx264 job changes its container from .mp4 to .mov. The
         // next case shows that PNG keeps its extension and turns embed_ltc off, though the box is
         // ticked.
         EXPECT_EQ(j.out_path->extension(), ".mov");
         EXPECT_TRUE(*j.embed_ltc);
       }},
      {{{"v_embed_ltc", "1"}, {"v_pat_codec", "png"}},
       [](const RenderJob& j) {
         EXPECT_EQ(j.out_path->extension(), ".png");
         EXPECT_FALSE(*j.embed_ltc);
       }},
      {{{"v_pat_codec", "hap"}}, [](const RenderJob& j) { EXPECT_EQ(j.out_path->extension(), ".mov"); }},
      {{{"v_text_show", "1"}, {"v_text_str", "   "}},
       [](const RenderJob& j) { EXPECT_TRUE(j.text_overlays->empty()); }},
      {{{"v_text_show", "1"}, {"v_text_str", " hi "}, {"v_text_size", "2"}, {"v_text_thickness", "-3"}},
       [](const RenderJob& j) {
         // The assertion leaves only this lambda, and it must come before front(), which needs a
         // list that is not empty.
         ASSERT_EQ(j.text_overlays->size(), 1u);
         const TextOverlay& o = j.text_overlays->front();
         // Blanks are kept when there is other text, whereas the case above shows that text of
         // blanks alone makes no overlay. The size of 2 is raised to 4 and the outline of -3 to 0.
         EXPECT_EQ(o.text, " hi ");
         EXPECT_EQ(o.fontsize, 4);
         EXPECT_EQ(o.stroke_width, 0);
       }},
      {{{"v_text_show", "1"},
        {"v_text_size", ""},
        {"v_text_color", ""},
        {"v_text_font_path", ""},
        {"v_text_position", ""}},
       [](const RenderJob& j) {
         ASSERT_EQ(j.text_overlays->size(), 1u);
         const TextOverlay& o = j.text_overlays->front();
         // Fields that were cleared take their defaults, and an empty font path becomes no path at
         // all, not an empty one.
         EXPECT_EQ(o.fontsize, 36);
         EXPECT_EQ(o.color, "#ffffff");
         EXPECT_FALSE(o.fontfile.has_value());
         EXPECT_EQ(o.position, "bottom_left");
       }},
      {{{"v_ltc_level", "abc"}, {"v_ltc_bits", "2.5"}},
       [](const RenderJob& j) {
         EXPECT_EQ(*j.ltc_level, -3.0);
         EXPECT_EQ(*j.ltc_bits, 16);
       }},
      {{{"v_ltc_level", "-6.5"}, {"v_ltc_bits", "24"}},
       [](const RenderJob& j) {
         EXPECT_EQ(*j.ltc_level, -6.5);
         EXPECT_EQ(*j.ltc_bits, 24);
       }},
      {{{"v_pat_fps", "29.970"}, {"v_pat_dur", "01:30"}},
       [](const RenderJob& j) {
         EXPECT_EQ(*j.fps, FpsKey::Fps29_97);
         // "01:30" is read as minutes and seconds, 1 * 60 + 30 = 90.
         EXPECT_EQ(*j.duration, 90.0);
       }},
      {{{"v_wedge_steps", "12.9"}, {"v_move_speed", "90.5"}, {"v_pat_dur", "9:0:1:30"}},
       [](const RenderJob& j) {
         // 12.9 steps are cut to 12, unlike the logo scale, where a fraction brings back the
         // default; the speed keeps its fraction. In "9:0:1:30" only the last three parts count: 0
         // h, 1 min and 30 s are 90.
         EXPECT_EQ((*j.pattern_opts)["steps"], 12);
         EXPECT_EQ((*j.pattern_opts)["speed"], 90.5);
         EXPECT_EQ((*j.pattern_opts)["duration"], 90.0);
       }},
      {{{"v_hatch_color", ""}, {"v_tc_font_path", ""}, {"v_tc_countdown_start", "-3"}},
       [](const RenderJob& j) {
         EXPECT_EQ((*j.pattern_opts)["color"], "#ffffff");
         EXPECT_EQ((*j.pattern_opts)["thickness"], 2);
         // A cleared font path is passed on as JSON null, not as an empty string. The negative
         // countdown start is kept as typed.
         EXPECT_TRUE((*j.pattern_opts)["font_path"].is_null());
         EXPECT_EQ((*j.pattern_opts)["countdown_start"], -3.0);
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> old;
    std::string what;
    for (const auto& [name, value] : c.set) {
      // The old value is read before the new one is written. Values are put back in the same
      // order, so a case must not list a variable twice: the second entry would have saved the
      // changed value and would restore that.
      old.emplace_back(name, v(name).get());
      v(name).set(value);
      what += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(what);
    // An assertion that fails in the check returns from the check alone, so the values below are
    // still restored for the next case.
    c.check(t._pattern_job_params());
    for (const auto& [name, value] : old)
      v(name).set(value);
  }

  // The line controls follow the pattern being rendered.
  v("v_move_color").set("");
  select_pattern("move_grid");
  RenderJob moving = t._pattern_job_params();
  // "color" and "thickness" are keys shared between patterns. For the bars above they came from
  // the hatch controls (#ffffff, 2); with a moving pattern selected the same keys come from the
  // move controls.
  EXPECT_EQ((*moving.pattern_opts)["color"], "#00e676");
  EXPECT_EQ((*moving.pattern_opts)["thickness"], 4);
  // The Timer with a see-through background carries alpha only where the codec can.
  select_pattern("text_timecode");
  v("v_tc_bg_alpha").set("50");
  for (const auto& [codec, alpha] : {std::pair{"prores_ks", true},
                                     {"hap", true},
                                     {"png", true},
                                     {"libx264", false},
                                     {"hap_q", false},
                                     {"dxv", false}}) {
    v("v_pat_codec").set(codec);
    EXPECT_EQ(*t._pattern_job_params().has_alpha, alpha) << codec;
  }
  // A fully opaque background needs no alpha channel, so even a codec that could carry one reports
  // false.
  v("v_tc_bg_alpha").set("100");
  v("v_pat_codec").set("prores_ks");
  EXPECT_FALSE(*t._pattern_job_params().has_alpha);
}

// Checks the card's texts, layout and sizes, then how the codec note and the accurate-preview
// button follow the state, and last that the canvas grows with the window.
TEST_F(PatternOutput, PreviewCard) {
  CountingTab& t = open();
  EXPECT_TRUE(t._pil_ok);
  const std::string card = tk().call({"winfo", "parent", t.preview_canvas});
  EXPECT_FALSE(with_text(card, "PREVIEW").empty());
  EXPECT_FALSE(with_text(card, "\u26a0 Approximation \u2014 not the real render").empty());
  EXPECT_EQ(canvas_texts(t._accurate_preview_btn),
            std::vector<std::string>{"\u26a1 Accurate preview (render 1 frame)"});
  EXPECT_EQ(v("v_accurate_preview_note").get(),
            "Accurate preview renders via the export codec selected below (currently H.264 (.mp4)).");
  EXPECT_EQ(v("v_preview_status").get(), "");
  // The card's lines top to bottom, the canvas last (no note below it while drawing works).
  const std::vector<std::string> lines = slaves(card);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), t.preview_canvas);
  EXPECT_EQ(cget(lines[lines.size() - 3], "-anchor"), "e");
  EXPECT_EQ(cget(lines[lines.size() - 3], "-justify"), "right");
  EXPECT_EQ(cget(t.preview_canvas, "-background"), "#000000");
  EXPECT_EQ(cget(t.preview_canvas, "-highlightthickness"), "1");
  EXPECT_EQ(cget(t.preview_canvas, "-highlightbackground"), BORDER);
  // The requested size includes the highlight border on both sides: 480 + 2 * 1 = 482 and 270 + 2
  // * 1 = 272.
  EXPECT_EQ(tk().call({"winfo", "reqwidth", t.preview_canvas}), "482");  // 480 and the border
  EXPECT_EQ(tk().call({"winfo", "reqheight", t.preview_canvas}), "272");

  // The note follows every codec write, also while an accurate frame is shown.
  v("v_pat_codec").set("hap_q");
  EXPECT_EQ(v("v_accurate_preview_note").get(),
            "Accurate preview renders via the export codec selected below (currently HAP Q (.mov)).");
  // Sets the state directly instead of rendering a frame, which is enough to reach the button's
  // way back to the live preview.
  t._accurate_preview_active = true;
  // A key with no label is shown as it stands, so the note still has something to say.
  v("v_pat_codec").set("odd_key");
  EXPECT_EQ(v("v_accurate_preview_note").get(),
            "Accurate preview renders via the export codec selected below (currently odd_key).");
  // Pressing the button on an accurate frame goes back to the live preview.
  const int before = t.previews;
  click(t._accurate_preview_btn);
  EXPECT_FALSE(t._accurate_preview_active);
  EXPECT_EQ(canvas_texts(t._accurate_preview_btn),
            std::vector<std::string>{"\u26a1 Accurate preview (render 1 frame)"});
  EXPECT_GT(t.previews, before);

  // The canvas grows with the pane.
  const int width = std::stoi(tk().call({"winfo", "width", t.preview_canvas}));
  const int height = std::stoi(tk().call({"winfo", "height", t.preview_canvas}));
  tk().call({"wm", "geometry", ".", "1700x960"});
  tk().update();
  EXPECT_GT(std::stoi(tk().call({"winfo", "width", t.preview_canvas})), width);
  EXPECT_GT(std::stoi(tk().call({"winfo", "height", t.preview_canvas})), height);
}

TEST_F(PatternOutput, WithoutTheDrawingLibrary) {
  // The check is a static hook, replaced before open() so that the panel is built with the answer
  // "no".
  QORGeneratorTab::_raster_check = [](tk::Interp&) { return false; };
  CountingTab& t = open();
  EXPECT_FALSE(t._pil_ok);
  const std::string card = tk().call({"winfo", "parent", t.preview_canvas});
  const std::vector<std::string> lines = slaves(card);
  // Without drawing support a note is packed under the canvas, so the canvas is the last line but
  // one here, where PreviewCard finds it last.
  ASSERT_EQ(lines.at(lines.size() - 2), t.preview_canvas);
  const std::string note = cget(lines.back(), "-text");
  EXPECT_NE(note.find("simplified preview"), std::string::npos);
  EXPECT_NE(note.find("position preset"), std::string::npos);
  EXPECT_EQ(cget(lines.back(), "-wraplength"), "440");
  // The button still answers a click, with a message instead of a rendered frame.
  click(t._accurate_preview_btn);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, "QOR Generator");
}

// Pins which page variables ask for a new preview and which do not. A control added to the page
// belongs in one of the two lists.
TEST_F(PatternOutput, TracesRedrawThePreview) {
  CountingTab& t = open();
  const char* traced[] = {"v_pat_w",
                          "v_pat_h",
                          "v_logo_scale",
                          "v_logo_opacity",
                          "v_logo_padding",
                          "v_text_str",
                          "v_wedge_steps",
                          "v_hatch_hcount",
                          "v_hatch_vcount",
                          "v_hatch_color",
                          "v_hatch_thickness",
                          "v_hatch_circle",
                          "v_hatch_circle_color",
                          "v_hatch_circle_thickness",
                          "v_hatch_outline",
                          "v_hatch_outline_color",
                          "v_hatch_outline_thickness",
                          "v_grid_auto",
                          "v_grid_cell_px",
                          "v_grid_rows",
                          "v_grid_cols",
                          "v_grid_group",
                          "v_grid_checker_n",
                          "v_move_speed",
                          "v_move_count",
                          "v_move_thickness",
                          "v_move_color",
                          "v_label_show",
                          "v_label_color",
                          "v_label_thickness",
                          "v_label_alpha",
                          "v_label_scale_pct",
                          "v_label_bg_alpha",
                          "v_label_position",
                          "v_label_content",
                          "v_label_name",
                          "v_tc_bg_color",
                          "v_tc_mode",
                          "v_tc_text",
                          "v_tc_text_color",
                          "v_tc_thickness",
                          "v_tc_size_pct",
                          "v_tc_font_path",
                          "v_tc_countdown_start",
                          "v_tc_countdown_stop",
                          "v_tc_countup_stop",
                          "v_tc_bg_alpha",
                          "v_tc_format",
                          "v_tc_time_unit",
                          "v_text_size",
                          "v_text_thickness",
                          "v_text_color",
                          "v_text_font_path",
                          "v_text_position",
                          "v_logo_pos",
                          "v_pat_fps"};
  // Guards the list itself, so that a name dropped by accident does not go unnoticed.
  EXPECT_EQ(std::size(traced), 56u);
  for (const char* name : traced) {
    const int before = t.previews;
    v(name).set(v(name).get());  // a write of the same value is a write too
    // Greater, not exactly one more, because a single write may lead to more than one request. No
    // event loop runs between the two readings, so timers and resizes cannot add to the count.
    EXPECT_GT(t.previews, before) << name;
  }
  const char* untraced[] = {"v_pat_dur",     "v_move_loop",    "v_logo_mode", "v_logo_path",
                            "v_text_mode",   "v_text_show",    "v_embed_ltc", "v_ltc_placement",
                            "v_pat_out_dir", "v_pat_out_name", "v_pat_codec", "v_tc_auto_duration"};
  for (const char* name : untraced) {
    const int before = t.previews;
    v(name).set(v(name).get());
    // Exact equality here: a single request would mean that the variable has a trace after all.
    EXPECT_EQ(t.previews, before) << name;
  }
}

TEST_F(PatternOutput, AutomaticDurationsFollowTheirInputs) {
  open();
  // Each input of a length recalculates Duration on its own write: the Timer's while its box is
  // ticked on the Timer pattern, a cycle's while "Loop seamlessly" is ticked on a moving one.
  struct Input {
    const char* pattern;
    const char* name;
    const char* value;
  };
  // The order matters, because values stay set from row to row. "count_up" in the fourth row is
  // what makes the count-up stop in the fifth an input of the length.
  const Input inputs[] = {
      {"text_timecode", "v_tc_countdown_start", "90"}, {"text_timecode", "v_tc_countdown_stop", "30"},
      {"text_timecode", "v_tc_time_unit", "minutes"},  {"text_timecode", "v_tc_mode", "count_up"},
      {"text_timecode", "v_tc_countup_stop", "5"},     {"move_hlines_multi", "v_move_speed", "60"},
      {"move_hlines_multi", "v_move_count", "3"},      {"move_hlines_multi", "v_pat_w", "1280"},
      {"move_hlines_multi", "v_pat_h", "720"}};
  v("v_tc_mode").set("count_down");
  v("v_tc_auto_duration").set("1");
  v("v_move_loop").set("1");
  for (const Input& in : inputs) {
    select_pattern(in.pattern);
    // A marker value, written after the pattern is selected because that step may change Duration
    // too. Whatever differs from it afterwards comes from the write on the next line. Only the
    // change is checked, not the new length.
    v("v_pat_dur").set("00:59:59");
    v(in.name).set(in.value);
    EXPECT_NE(v("v_pat_dur").get(), "00:59:59") << in.name;
  }
}

TEST_F(PatternOutput, ResizeAndPageSwitchTimers) {
  CountingTab& t = open();
  // A size change waits 120 ms in one pending timer, however many changes come.
  for (const char* size : {"1500x860", "1600x860", "1650x900"}) {
    tk().call({"wm", "geometry", ".", size});
    tk().update();
  }
  // A default TimerId stands for "nothing pending", so a value other than that means a redraw is
  // waiting.
  EXPECT_NE(t._preview_configure_job, tk::TimerId{});
  const int before = t.previews;
  ASSERT_TRUE(tk().run_until([&] { return t._preview_configure_job == tk::TimerId{}; }, 5s));
  // Three size changes, one redraw: each change must replace the waiting timer instead of adding
  // another.
  EXPECT_EQ(t.previews, before + 1);
  // Leaving the page drops the pending redraw; hidden, a resize asks for none.
  tk().call({"wm", "geometry", ".", "1400x860"});
  tk().update();
  ASSERT_NE(t._preview_configure_job, tk::TimerId{});
  tk().call({t.nb, "select", t.tab_ltc});
  tk().update();
  EXPECT_FALSE(t._patterns_tab_active);
  EXPECT_EQ(t._preview_configure_job, tk::TimerId{});
  // Called directly, as a late resize event would, to show that a hidden page does not arm the
  // timer again.
  t._on_preview_configure();
  EXPECT_EQ(t._preview_configure_job, tk::TimerId{});
}

// Builds the panel itself instead of calling open(), so that the requests made right after the
// build, and a panel destroyed at once, can be observed.
TEST_F(PatternOutput, TimersDieWithThePanel) {
  // The first preview is asked for once, shortly after the build.
  tab_ = std::make_unique<CountingTab>(tk(), ".qg");
  // Taken right after the build, so the rise awaited below can only come from the event loop
  // running the delayed first preview.
  const int built = tab_->previews;
  ASSERT_TRUE(tk().run_until([&] { return tab_->previews > built; }, 5s));
  // A redraw waiting on a resize goes with the panel: a later timer still runs, that one never.
  tk().call({"pack", ".qg", "-fill", "both", "-expand", 1});
  tk().call({tab_->nb, "select", tab_->tab_patterns});
  tk().update();
  tk().call({"wm", "geometry", ".", "1500x900"});
  tk().update();
  // The resize's redraw, armed anew: on a loaded machine the update above can outlast its delay.
  tab_->_on_preview_configure();
  ASSERT_NE(tab_->_preview_configure_job, tk::TimerId{});
  // Destroys the panel while its redraw is still pending. A timer left behind would later call
  // into a destroyed object.
  tab_.reset();
  bool later = false;
  // 200 ms is longer than the 120 ms resize delay, so the panel's own timer would have come due by
  // the time this one fires.
  tk().after(200, [&] { later = true; });
  EXPECT_TRUE(tk().run_until([&] { return later; }, 5s));
  // A fresh panel whose first preview is still pending goes just as cleanly.
  tab_ = std::make_unique<CountingTab>(tk(), ".qg");
  tab_.reset();
  later = false;
  tk().after(100, [&] { later = true; });
  EXPECT_TRUE(tk().run_until([&] { return later; }, 5s));
}

// Three panels in turn: one that saves, one that must open the same way, and one that meets a
// state file with unusable values.
TEST_F(PatternOutput, SettingsSurviveACloseAndReopen) {
  CountingTab& t = open();
  select_pattern("crosshatch");
  const std::pair<const char*, const char*> typed[] = {
      {"v_embed_ltc", "1"},   {"v_ltc_placement", "ch1"}, {"v_pat_out_name", "take 2"},
      {"v_pat_codec", "hap"}, {"v_hatch_hcount", "12"},   {"v_hatch_color", "#123456"},
      {"v_logo_scale", "50"}, {"v_pat_fps", "29.970"},    {"v_hatch_circle", "1"}};
  for (const auto& [name, value] : typed)
    v(name).set(value);
  v("v_pat_out_dir").set(dir_.path().string());
  // The custom positions are plain numbers, not Tk variables, so they are set and compared outside
  // the table.
  t.v_logo_custom_x = 0.3;
  t.v_tc_pos_y = 0.7;
  fs::create_directories(STATE_FILE().parent_path());  // the program makes it when it starts
  t._autosave_state();

  // The file as another reader sees it: every key, each with the JSON type of its field.
  const platform::ProcessResult py = testing::run_ok(
      {"python3", "-c",
       "import json,sys\n"
       "p=json.load(open(sys.argv[1],encoding='utf-8'))['patterns']\n"
       "print(len(p))\n"
       "for k in "
       "('embed_ltc','hatch_circle','hatch_hcount','wedge_steps','pat_out_name','pat_w','logo_custom_x'):\n"
       "  print(k, type(p[k]).__name__, json.dumps(p[k]))\n"
       "print(p['pattern'], p['tc_pos_y'], p['ltc_placement'], p['pat_codec'])\n",
       STATE_FILE().string()});
  // The first line is the number of saved keys, so a new setting changes it. Tick boxes hold "1"
  // on the page but are saved as JSON true, counts are saved as integers, and the frame width
  // stays a string.
  EXPECT_EQ(py.out,
            "73\n"
            "embed_ltc bool true\n"
            "hatch_circle bool true\n"
            "hatch_hcount int 12\n"
            "wedge_steps int 10\n"
            "pat_out_name str \"take 2\"\n"
            "pat_w str \"1920\"\n"
            "logo_custom_x float 0.3\n"
            "crosshatch 0.7 ch1 hap\n");

  // A new panel opens as the last one closed.
  tab_.reset();
  // From here on "t" refers to a destroyed panel, so only the new reference may be used.
  CountingTab& again = open();
  for (const auto& [name, value] : typed)
    EXPECT_EQ(v(name).get(), value) << name;
  EXPECT_EQ(again.selected_pattern_id(), "crosshatch");
  // Restoring has to do more than set the variable: the options of the restored pattern must be on
  // the page as well.
  EXPECT_EQ(tk().call({"winfo", "manager", again.f_opt_crosshatch}), "pack");
  EXPECT_EQ(again.v_logo_custom_x, 0.3);
  EXPECT_EQ(again.v_tc_pos_y, 0.7);
  EXPECT_EQ(again._pattern_job_params().out_path->filename(), "take 2.mov");

  // Values from a file that would misbehave keep their defaults.
  tab_.reset();
  // Written after the panel is gone, so nothing done while closing can overwrite the file before
  // the next panel reads it.
  testing::run_ok(
      {"python3", "-c",
       "import json,sys\n"
       "json.dump({'patterns':{'pat_out_name':'../../x','ltc_placement':'sideways','pat_codec':'evil',"
       "'hatch_color':'red:x=1','embed_ltc':True,'pattern':'no_such','logo_custom_x':7}},"
       "open(sys.argv[1],'w'))\n",
       STATE_FILE().string()});
  CountingTab& guarded = open();
  // Values are judged one by one. The valid embed_ltc in the same file is taken over, while the
  // bad ones beside it fall back to their defaults.
  const std::pair<const char*, const char*> kept[] = {{"v_pat_out_name", "testpattern"},
                                                      {"v_ltc_placement", "mono"},
                                                      {"v_pat_codec", "libx264"},
                                                      {"v_hatch_color", "#ffffff"},
                                                      {"v_embed_ltc", "1"}};
  for (const auto& [name, value] : kept)
    EXPECT_EQ(v(name).get(), value) << name;
  EXPECT_EQ(guarded.selected_pattern_id(), "smpte_hd_bars");
  // The position is a fraction of the frame, so 7 is out of range and the default 0.85 stays.
  EXPECT_EQ(guarded.v_logo_custom_x, 0.85);
}

// Uses the real pointer on the canvas, so the path from the press or drag through the frame's box
// to the stored fraction is covered.
TEST_F(PatternOutput, PressAndDragOnTheCanvas) {
  CountingTab& t = open();
  const int w = std::stoi(tk().call({"winfo", "width", t.preview_canvas}));
  const int h = std::stoi(tk().call({"winfo", "height", t.preview_canvas}));
  // Nothing drawn yet: a press changes nothing.
  click(t.preview_canvas, w / 4, h / 2);
  EXPECT_EQ(t.v_logo_custom_x, 0.85);
  EXPECT_EQ(v("v_logo_pos").get(), "bottom_right");
  // With a drawn frame the press puts the logo's centre there.
  t._preview_box = std::array<double, 4>{0, 0, static_cast<double>(w), static_cast<double>(h)};
  click(t.preview_canvas, w / 4, h / 2);
  // A press at a quarter of the width has to give 0.25. The tolerance of two pixels, as a fraction
  // of the width, allows for integer division and the canvas border.
  EXPECT_NEAR(t.v_logo_custom_x, 0.25, 2.0 / w);
  EXPECT_NEAR(t.v_logo_custom_y, 0.5, 2.0 / h);
  EXPECT_EQ(v("v_logo_pos").get(), "custom_xy");
  // A drag past the edge holds the centre on the frame.
  const int x = std::stoi(tk().call({"winfo", "rootx", t.preview_canvas}));
  // Screen coordinates are needed because the drag ends 40 pixels to the right of the canvas,
  // where a position relative to the widget would not do.
  const int y = std::stoi(tk().call({"winfo", "rooty", t.preview_canvas}));
  testing::move_pointer(tk(), x + w / 2, y + h / 2);
  xdo({"mousedown", "1"});
  xdo({"mousemove", "--sync", std::to_string(x + w + 40), std::to_string(y + h / 2)});
  xdo({"mouseup", "1"});
  // The pointer events come through the X server, so the loop has to run before they take effect.
  // The comparison may be exact because a position beyond the edge is held at 1.0 itself.
  ASSERT_TRUE(tk().run_until([&] { return t.v_logo_custom_x == 1.0; }, 5s));
  // No logo: nothing moves. On the Timer pattern the press moves the Timer's text instead.
  v("v_logo_mode").set(LOGO_MODE_NONE);
  click(t.preview_canvas, w / 4, h / 4);
  // Still at 1.0 from the drag: with the logo off, a press that would have meant 0.25 is ignored.
  EXPECT_EQ(t.v_logo_custom_x, 1.0);
  select_pattern("text_timecode");
  click(t.preview_canvas, w / 4, h / 4);
  EXPECT_NEAR(t.v_tc_pos_x, 0.25, 2.0 / w);
  EXPECT_NEAR(t.v_tc_pos_y, 0.25, 2.0 / h);
  EXPECT_EQ(t.v_logo_custom_x, 1.0);
}

}  // namespace
}  // namespace qorgenerator
