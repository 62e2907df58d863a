// Output paths and names, and the numbering of quick-convert outputs that would land on one file.
#include "qorconvert/media/naming.h"

#include <gtest/gtest.h>

#include "qorconvert/core/definitions.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

// Builds a folder-list record. The quick fields stay unset, which the naming calls tell apart from
// a quick record, and a later test relies on quick_rel still being empty after a numbering pass.
// No file is created under /src, since the tests work on paths alone.
FileRef folder_file(const std::string& rel) {
  auto f = std::make_shared<FileInfo>();
  f->path = "/src/" + rel;
  f->rel_path = rel;
  f->status = std::string(STATUS_PENDING);
  return f;
}

// Builds a quick-convert record. The relative path goes into both quick_rel, which numbering
// rewrites, and quick_rel_orig, which keeps the name as dropped. The sequence number decides who
// keeps the plain name in a clash, so tests of clashes must give distinct values.
FileRef quick_file(const std::string& path, const std::string& rel, const std::string& root,
                   std::uint64_t seq = 0) {
  auto f = std::make_shared<FileInfo>();
  f->path = path;
  f->rel_path = rel;
  f->quick = true;
  f->quick_rel = rel;
  f->quick_rel_orig = rel;
  f->quick_root = root;
  f->status = std::string(STATUS_PENDING);
  f->intake_seq = seq;
  return f;
}

TEST(Naming, SafeName) {
  // The rows pin the order of cleaning: forbidden characters are removed, then outer whitespace,
  // then trailing dots, once each. So "clip. " gives "clip", but "clip ." keeps the space that
  // stood before its dot, and " . . " ends as ". ". Leading dots and non-ASCII letters stay.
  const std::pair<const char*, const char*> cases[] = {
      {"a:b?c", "abc"}, {"clip. ", "clip"},  {"clip .", "clip "}, {" .hidden", ".hidden"},
      {"a b", "a b"},   {"<>:\"/\\|?*", ""}, {" . . ", ". "},     {"..", ""},
      {"v2...", "v2"},  {"\t x \n", "x"},    {"é✓", "é✓"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(_safe_name(in), out) << in;
}

TEST(Naming, SuffixAndStemAsThePathLibraryGivesThem) {
  // Only the last dot splits a name, and a leading or a final dot does not start a suffix. Suffix
  // and stem put together give the name back in each row, with letter case untouched.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"take.01.mov", ".mov", "take.01"}, {".mov", "", ".mov"},   {"a.", "", "a."},
      {"CLIP.MOV", ".MOV", "CLIP"},       {"noext", "", "noext"}, {"a.b.", "", "a.b."},
  };
  for (const auto& [name, suffix, stem] : cases) {
    EXPECT_EQ(name_suffix(name), suffix) << name;
    EXPECT_EQ(name_stem(name), stem) << name;
  }
}

TEST(Naming, OutputNameTails) {
  NamingSettings s;
  FileRef f = folder_file("take.01.mov");
  // The tails have a fixed order whatever the order of assignment: the clash number, then the key
  // tag, then the user's suffix.
  f->overrides.out_dedup = "_2";
  f->overrides.out_suffix = "_v2";
  f->overrides.key_mode = "key";
  EXPECT_EQ(_out_stem(*f, "take.01", s), "take.01_2_key_v2");
  // The mode "both" adds no tag to this name, and being a valid own mode it is used as it stands.
  f->overrides.key_mode = "both";
  EXPECT_EQ(_out_stem(*f, "take.01", s), "take.01_2_v2");
  // No own key mode: the global one.
  f->overrides.key_mode = "bogus";
  // The unknown own mode is passed over, so the "_key" in the expected name can only come from
  // this global setting.
  s.key_mode = "key";
  EXPECT_EQ(_out_stem(*f, "take.01", s), "take.01_2_key_v2");
  // A rename is cleaned; one that cleans to nothing is no rename.
  f->overrides = {};
  f->overrides.out_stem = "a:b?c";
  EXPECT_EQ(_out_stem(*f, "x", NamingSettings{}), "abc");
  // Removing "?" leaves " . ", trimming leaves ".", and dropping trailing dots leaves nothing, so
  // the stem passed in is used.
  f->overrides.out_stem = " ?. ";
  EXPECT_EQ(_out_stem(*f, "x", NamingSettings{}), "x");
}

TEST(Naming, Extensions) {
  FileRef f = folder_file("a.mov");
  // Each row is the file's own codec, the global one and the expected extension. An own codec wins
  // even when unknown: "no_such_codec" gives .mkv and does not fall back to the .mov of the global
  // hap.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", "hap", ".mov"},
      {"", "libx264", ".mp4"},
      {"ame:1234", "libx264", ".mov"},
      {"no_such_codec", "hap", ".mkv"},
      {"wav", "hap", ".wav"},
  };
  for (const auto& [own, global, ext] : cases) {
    // An empty first column becomes nullopt, so those rows test a file with no codec of its own
    // rather than one whose codec is an empty string.
    f->overrides.codec = *own ? std::optional<std::string>(own) : std::nullopt;
    EXPECT_EQ(_out_ext(*f, NamingSettings{"", global, "off"}), ext) << own << " " << global;
  }
}

TEST(Naming, OutputPaths) {
  // The root is the batch's output folder. It replaces the OUTPUT field for folder-list files,
  // while the quick row that passes "/ignored" shows it has no say there.
  struct Case {
    const char* what;
    FileRef info;
    NamingSettings s;
    std::optional<fs::path> root;
    const char* expect;
  };
  FileRef per_file = folder_file("sub/dir/a.mov");
  // The outer spaces are deliberate: the folder must be trimmed before it is used, giving
  // /x/a.mov.
  per_file->overrides.out_dir = "  /x  ";
  // The source is b.png but the relative name is b_2.png, so the expected /x/b_2.mov proves the
  // stem is taken from the numbered name, not from the source path.
  FileRef quick_per_file = quick_file("/drop/b.png", "shots/b_2.png", "/drop/Converted");
  quick_per_file->overrides.out_dir = "/x";
  // Both strings are set but empty, which must count as missing: the output then goes to a
  // Converted folder beside the source.
  FileRef bare_quick = quick_file("/g/a/c.mov", "", "");
  const Case cases[] = {
      {"folder list below the OUTPUT field",
       folder_file("sub/dir/a.mov"),
       {"/out", "hap", "off"},
       {},
       "/out/sub/dir/a.mov"},
      {"folder list, the OUTPUT field blank",
       folder_file("sub/dir/a.mov"),
       {"  ", "hap", "off"},
       {},
       "sub/dir/a.mov"},
      {"folder list, the batch's folder",
       folder_file("sub/a.png"),
       {"/out", "hap", "off"},
       fs::path("/batch"),
       "/batch/sub/a.mov"},
      {"folder list, top level", folder_file("a.mp4"), {"/out/", "libx265", "off"}, {}, "/out/a.mp4"},
      {"a per-file folder drops the relative folder", per_file, {"/out", "hap", "off"}, {}, "/x/a.mov"},
      {"a per-file folder takes the numbered quick name",
       quick_per_file,
       {"/out", "hap", "off"},
       {},
       "/x/b_2.mov"},
      {"quick below its drop's folder",
       quick_file("/drop/shots/b.png", "shots/b.png", "/drop/Converted"),
       {"", "hap", "off"},
       {},
       "/drop/Converted/shots/b.mov"},
      {"quick gathered by the OUTPUT field",
       quick_file("/drop/shots/b.png", "shots/b.png", "/drop/Converted"),
       {"/out", "hap", "off"},
       fs::path("/ignored"),
       "/out/shots/b.mov"},
      {"quick with neither relative path nor root",
       bare_quick,
       {"", "hap", "off"},
       {},
       "/g/a/Converted/c.mov"},
  };
  // Comparing as paths goes element by element, so a doubled separator, as "/out/" might produce,
  // would not fail a row.
  for (const Case& c : cases)
    EXPECT_EQ(_out_path_for(*c.info, c.s, c.root), fs::path(c.expect)) << c.what;
}

// Gives the current relative names in list order, with an unset one as an empty string, so a whole
// pass can be checked in one comparison.
std::vector<std::string> rels(const std::vector<FileRef>& files) {
  std::vector<std::string> out;
  for (const FileRef& f : files)
    out.push_back(f->quick_rel.value_or(""));
  return out;
}

TEST(QuickClashes, NumberedOnlyWhereOutputsMeet) {
  std::vector<FileRef> files = {quick_file("/one/clip.mov", "clip.mov", "/one/Converted", 1),
                                quick_file("/two/clip.mov", "clip.mov", "/two/Converted", 2)};
  NamingSettings s{"", "hap", "off"};
  // With OUTPUT blank each file goes below its own drop's Converted folder, so equal names do not
  // meet and nothing is numbered.
  dedupe_quick_outputs(files, s);
  EXPECT_EQ(rels(files), (std::vector<std::string>{"clip.mov", "clip.mov"}));
  // Both outputs now resolve to /out/clip.mov. The earlier intake keeps the name and the later one
  // becomes clip_2.mov.
  s.output = "/out";
  dedupe_quick_outputs(files, s);
  EXPECT_EQ(rels(files), (std::vector<std::string>{"clip.mov", "clip_2.mov"}));
  EXPECT_EQ(_out_path_for(*files[1], s), fs::path("/out/clip_2.mov"));
  // Clearing the field must bring the dropped name back. A pass that built on the previous result
  // would leave clip_2.mov here.
  s.output = "";
  dedupe_quick_outputs(files, s);
  EXPECT_EQ(rels(files), (std::vector<std::string>{"clip.mov", "clip.mov"}));
}

TEST(QuickClashes, Cases) {
  struct Case {
    const char* what;
    std::vector<FileRef> files;
    std::vector<std::string> expect;
  };
  // Clashes are judged by output, not source: under hap clip.png and clip.mov both become
  // clip.mov. A number is added to the file's own stem, so a source named clip_2 that finds that
  // name taken becomes clip_2_2, not clip_3. It goes before the extension and leaves the folder
  // part alone.
  const std::vector<Case> cases = {
      {"a still and a clip of one name in one folder",
       {quick_file("/d/clip.png", "clip.png", "/d/Converted", 1),
        quick_file("/d/clip.mov", "clip.mov", "/d/Converted", 2)},
       {"clip.png", "clip_2.mov"}},
      {"a number already given out",
       {quick_file("/a/clip.mov", "clip.mov", "/a/C", 1), quick_file("/b/clip.mov", "clip.mov", "/b/C", 2),
        quick_file("/c/clip_2.mov", "clip_2.mov", "/c/C", 3)},
       {"clip.mov", "clip_2.mov", "clip_2_2.mov"}},
      {"letter case does not keep outputs apart",
       {quick_file("/a/Clip.mov", "Clip.mov", "/a/C", 1), quick_file("/b/clip.mov", "clip.mov", "/b/C", 2)},
       {"Clip.mov", "clip_2.mov"}},
      {"the folder is kept",
       {quick_file("/a/s/x.mov", "s/x.mov", "/a/C", 1), quick_file("/b/s/x.mov", "s/x.mov", "/b/C", 2)},
       {"s/x.mov", "s/x_2.mov"}},
  };
  for (Case c : cases) {
    // The pass edits the shared records in place and leaves the list's order as it was, so the
    // expected names line up with the files.
    dedupe_quick_outputs(c.files, NamingSettings{"/out", "hap", "off"});
    EXPECT_EQ(rels(c.files), c.expect) << c.what;
  }
}

TEST(QuickClashes, NumbersFollowTheOrderOfIntakeNotOfTheList) {
  FileRef first = quick_file("/a/clip.mov", "clip.mov", "/a/C", 1);
  FileRef second = quick_file("/b/clip.mov", "clip.mov", "/b/C", 2);
  const NamingSettings s{"/out", "hap", "off"};
  // The list is a temporary, yet the result is visible through first and second because both lists
  // hold the same records.
  dedupe_quick_outputs({second, first}, s);  // re-sorted list
  EXPECT_EQ(*first->quick_rel, "clip.mov");
  EXPECT_EQ(*second->quick_rel, "clip_2.mov");
  // Folder-list records are never renumbered.
  FileRef folder = folder_file("clip.mov");
  // The folder record's output is /out/clip.mov as well, so this is a real clash and not merely a
  // record that had no reason to change.
  dedupe_quick_outputs({first, folder}, s);
  EXPECT_FALSE(folder->quick_rel);
}

TEST(QuickClashes, ARenamedFileThatStillClashesEndsThePass) {
  FileRef first = quick_file("/a/clip.mov", "clip.mov", "/a/C", 1);
  FileRef fixed = quick_file("/b/other.mov", "other.mov", "/b/C", 2);
  // The rename fixes the output stem, so a number on quick_rel cannot move this file away from
  // /out/clip.mov. A pass that retried until the clash was gone would never return; it must give
  // up and leave the name unnumbered.
  fixed->overrides.out_stem = "clip";
  dedupe_quick_outputs({first, fixed}, NamingSettings{"/out", "hap", "off"});
  EXPECT_EQ(*fixed->quick_rel, "other.mov");
}

TEST(QuickStatus, FollowsTheOutputOnDisk) {
  std::set<fs::path> on_disk;
  // The existence check is passed in, so the disk is simulated by a set of exact paths and can
  // change between calls.
  const auto exists = [&](const fs::path& p) { return on_disk.count(p) > 0; };
  const NamingSettings s{"/out", "hap", "off"};
  FileRef f = quick_file("/a/clip.mov", "clip.mov", "/a/C", 1);
  EXPECT_EQ(quick_status_for(*f, s, exists), std::string(STATUS_PENDING));
  on_disk.insert("/out/clip.mov");
  EXPECT_EQ(quick_status_for(*f, s, exists), std::string(STATUS_SKIPPED));
  f->status = std::string(STATUS_DONE);
  // An empty result means the status is to be left alone: a finished file is not turned into a
  // skipped one because its own output exists.
  EXPECT_EQ(quick_status_for(*f, s, exists), std::nullopt);
  f->status = std::string(STATUS_PENDING);
  // A check that throws counts as no output found. The exception must not escape, and the file
  // stays pending.
  EXPECT_EQ(quick_status_for(*f, s, [](const fs::path&) -> bool { throw std::runtime_error("io"); }),
            std::string(STATUS_PENDING));
  EXPECT_EQ(quick_status_for(*folder_file("clip.mov"), s, exists), std::nullopt);
  // An output this run wrote there for another codec of the same container is not this codec's.
  f->_out_codecs[output_key("/out/clip.mov")] = "prores_ks";
  EXPECT_EQ(quick_status_for(*f, s, exists), std::string(STATUS_PENDING));
  f->_out_codecs[output_key("/out/clip.mov")] = "hap";
  EXPECT_EQ(quick_status_for(*f, s, exists), std::string(STATUS_SKIPPED));
}

// Whose output stands at a file's name: the codec a batch of this run wrote there, matched against
// the codec the file is named for now (its own, else the global one); an output no batch of this
// run wrote counts as the codec's own.
TEST(Naming, AnOutputCountsForTheCodecThatWroteIt) {
  FileRef f = folder_file("a.mov");
  struct Case {
    const char* global;
    std::optional<std::string> own;
    bool want;
  };
  const auto key = [](const char* p) { return output_key(fs::path(p)); };
  EXPECT_TRUE(output_is_for_codec(*f, {"/out", "prores_ks", "off"})) << "nothing written this run";
  // One source may have several outputs in a run, so the writers are kept by output path: here hap
  // wrote the .mov and libx264 the .mp4.
  f->_out_codecs = {{key("/out/a.mov"), "hap"}, {key("/out/a.mp4"), "libx264"}};
  // Each row names the file anew and looks up the writer at that path. prores_ks lands on a.mov,
  // finds hap and fails; libx265 does the same on a.mp4. ffv1 lands on neither noted path, so
  // nothing speaks against it.
  for (const Case& c : {Case{"hap", std::nullopt, true}, Case{"prores_ks", std::nullopt, false},
                        Case{"libx264", std::nullopt, true}, Case{"libx265", std::nullopt, false},
                        Case{"prores_ks", "hap", true}, Case{"hap", "qtrle", false}, Case{"ffv1", std::nullopt, true}}) {
    f->overrides.codec = c.own;
    EXPECT_EQ(output_is_for_codec(*f, {"/out", c.global, "off"}), c.want) << c.global << " " << c.own.value_or("-");
    EXPECT_EQ(naming_codec(*f, {"/out", c.global, "off"}), c.own.value_or(c.global));
  }
  // The key is the output's path without regard to letter case, as the clash rules compare them.
  f->overrides.codec.reset();
  f->_out_codecs = {{key("/OUT/A.MOV"), "hap"}};
  // If the key kept letter case, the lookup would miss the hap entry and the answer would be true.
  EXPECT_FALSE(output_is_for_codec(*f, {"/out", "qtrle", "off"}));
}

// The output record's codec tells of the output it records, a relative one below whatever OUTPUT
// field is in force: another codec named to that file finds it not its own, another name (an
// absolute record elsewhere, another container) finds nothing said. A record of an earlier version says nothing; what a batch of this
// run wrote there tells first.
TEST(Naming, TheRecordsCodecTellsOfTheOutputItRecords) {
  struct Case {
    // The recorded output may be relative or absolute; when it or its codec is empty, the record
    // decides nothing and the answer stays true.
    const char* recorded;
    const char* recorded_codec;
    const char* output;  // the OUTPUT field
    const char* codec;   // the global codec
    bool want;
  };
  for (const Case& c : {Case{"a.mov", "hap", "/out", "hap", true}, Case{"a.mov", "hap", "/out", "hap_q", false},
                        Case{"A.MOV", "hap", "/Out/", "hap_q", false}, Case{"a.mov", "hap", "/elsewhere", "hap_q", false},
                        Case{"/out/a.mov", "hap", "/other", "hap_q", true}, Case{"/other/a.mov", "hap", "/other", "hap_q", false},
                        Case{"a.mov", "", "/out", "hap_q", true}, Case{"a.mov", "hap_q", "/out", "libx264", true},
                        Case{"", "hap", "/out", "hap_q", true}}) {
    FileRef f = folder_file("a.mov");
    f->_recorded_out = c.recorded;
    f->_recorded_codec = c.recorded_codec;
    const NamingSettings s{c.output, c.codec, "off"};
    EXPECT_EQ(output_is_for_codec(*f, s), c.want) << c.recorded << " " << c.recorded_codec << " " << c.output << " " << c.codec;
  }
  FileRef f = folder_file("a.mov");
  f->_recorded_out = "a.mov";
  f->_recorded_codec = "hap";
  // The two sources disagree on purpose: the record says hap, this run's note says hap_q. The true
  // result below shows the note is asked first.
  f->_out_codecs = {{output_key("/out/a.mov"), "hap_q"}};
  EXPECT_TRUE(output_is_for_codec(*f, {"/out", "hap_q", "off"}));
  // The record's codec is hap while the settings name hap_q, so this call compares paths only,
  // again without regard to letter case.
  EXPECT_TRUE(is_recorded_output(*f, {"/out", "hap_q", "off"}, "/OUT/a.mov"));
  EXPECT_FALSE(is_recorded_output(*f, {"", "hap_q", "off"}, "/out/a.mov")) << "no OUTPUT field: a relative record names nothing";
}

}  // namespace
}  // namespace qorconvert
