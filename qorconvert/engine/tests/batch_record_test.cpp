// The output record's side of a batch: each output's entry written by the worker that puts the output
// in place, and which of the files' messages tell of an entry that is on disk by then (the window saves
// the whole list only for the others). The record is read back by Python's json.
#include "qorconvert/engine/batch_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

namespace fs = std::filesystem;

class BatchRecordTest : public ::testing::Test {
 protected:
  BatchRecordTest() {
    fs::create_directories(src());
    fs::create_directories(out());
  }
  fs::path src() const { return dir_.path() / "src"; }
  fs::path out() const { return dir_.path() / "out"; }
  FileRef file(const std::string& rel) {
    auto f = std::make_shared<FileInfo>();
    f->rel_path = rel;
    f->path = (src() / rel).string();
    return f;
  }
  BatchRecord::Entry entry(const FileRef& f, const std::string& codec = "hap") {
    return {_manifest_key(f->rel_path), ManifestJson::object(), output_key(out() / (fs::path(f->rel_path).stem().string() + ".mov")),
            codec};
  }
  // An encode finished under a temporary name and put in place as the batch puts it, with its entry.
  void encode(BatchContext& ctx, const FileRef& f, const fs::path& to, const std::string& mark = "") {
    const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".part");
    test::write_file(tmp, "encoded");
    ctx.place_output(f, to, mark, [&](bool) { fs::rename(tmp, to); });
  }
  FileStatusMsg done(const FileRef& f, const fs::path& output, std::optional<std::string> key = std::nullopt) {
    return {f, std::string(STATUS_DONE), "", output.string(), std::move(key)};
  }
  // "key=output/codec/key_output ..." of the record, in key order, read by Python's json.
  std::string recorded() {
    return test::python(R"(
import json, sys
files = json.load(open(sys.argv[1], encoding="utf-8"))["files"]
print(" ".join(k + "=" + "/".join(str(v.get(m, "")) for m in ("output", "codec", "key_output"))
               for k, v in sorted(files.items())), end="")
)",
                        {manifest_path(src()).string()});
  }
  qor::test::TempDir dir_;
};

// An encode's entry goes in with its output; a route that names what it wrote (a copy) has its entry
// written as its Done is posted, and so has a key matte beside an encode. Each of those Dones is held.
// A Done that names no output, one of a file that is not the batch's, and one that names another
// output than the one recorded are not.
TEST_F(BatchRecordTest, TheEntriesItWroteAreTheOnesItHolds) {
  const FileRef encoded = file("a.mkv"), copied = file("b.mxf"), keyed = file("c.mkv"), silent = file("d.mkv"),
                stranger = file("e.mkv");
  auto record = std::make_shared<BatchRecord>(src(), out());
  for (const FileRef& f : {encoded, copied, keyed, silent})
    record->add(f.get(), entry(f, f == copied ? "" : "hap"));
  BatchContext ctx;
  BatchRecord::attach(record, ctx);

  encode(ctx, encoded, out() / "a.mov");
  EXPECT_EQ(recorded(), "a.mkv=a.mov/hap/") << "the entry is on disk before the Done is posted";
  ctx.run.post(done(encoded, out() / "a.mov"));
  test::write_file(out() / "b.mxf", "copied");
  ctx.run.post(done(copied, out() / "b.mxf"));
  encode(ctx, keyed, out() / "c.mov");
  test::write_file(out() / "c_key.mov", "key");
  ctx.run.post(done(keyed, out() / "c.mov", (out() / "c_key.mov").string()));
  ctx.run.post(FileStatusMsg{silent, std::string(STATUS_DONE), ""});
  ctx.run.post(done(stranger, out() / "e.mov"));

  EXPECT_TRUE(record->holds(done(encoded, out() / "a.mov")));
  EXPECT_TRUE(record->holds(done(copied, out() / "b.mxf")));
  EXPECT_TRUE(record->holds(done(keyed, out() / "c.mov", (out() / "c_key.mov").string())));
  EXPECT_FALSE(record->holds(FileStatusMsg{silent, std::string(STATUS_DONE), ""}));
  EXPECT_FALSE(record->holds(done(stranger, out() / "e.mov")));
  EXPECT_FALSE(record->holds(done(encoded, out() / "elsewhere.mov")));
  EXPECT_EQ(recorded(), "a.mkv=a.mov/hap/ b.mxf=b.mxf// c.mkv=c.mov/hap/" + (out() / "c_key.mov").string());
}

// A record that cannot be written (a folder in its place) holds no entry: the output goes in place all
// the same, and its Done is not held, so the window saves for it. Once the record can be written again
// the next output's entry is held.
TEST_F(BatchRecordTest, AnEntryThatCouldNotBeWrittenIsNotHeld) {
  const FileRef a = file("a.mkv"), b = file("b.mkv");
  auto record = std::make_shared<BatchRecord>(src(), out());
  record->add(a.get(), entry(a));
  record->add(b.get(), entry(b));
  BatchContext ctx;
  BatchRecord::attach(record, ctx);
  fs::create_directory(manifest_path(src()));
  encode(ctx, a, out() / "a.mov");
  ctx.run.post(done(a, out() / "a.mov"));
  EXPECT_TRUE(fs::exists(out() / "a.mov"));
  EXPECT_TRUE(fs::is_directory(manifest_path(src())));
  EXPECT_FALSE(record->holds(done(a, out() / "a.mov")));

  fs::remove(manifest_path(src()));
  encode(ctx, b, out() / "b.mov");
  ctx.run.post(done(b, out() / "b.mov"));
  EXPECT_TRUE(record->holds(done(b, out() / "b.mov")));
  EXPECT_FALSE(record->holds(done(a, out() / "a.mov")));
  EXPECT_EQ(recorded(), "b.mkv=b.mov/hap/");
}

}  // namespace
}  // namespace qorconvert
