#include "qorconvert/core/settings_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "qorconvert/tests/config_samples.h"
#include "qorconvert/tests/test_support.h"

namespace qorconvert {
namespace {

const char* kOracle = R"(
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
obj = json.loads(text)
sys.stdout.write("SAME" if json.dumps(obj, indent=2) == text else "DIFF")
sys.stdout.write(" " + ",".join(obj.keys()))
)";

// Every member changed, with texts that need escapes of every kind.
ConverterConfig sample() {
  ConverterConfig c = test::every_member_changed("/");
  c.source = "C:\\Users\\Jos\u00e9\\Show \"Night\"";
  c.output = "/media/out/\U0001F600/a/b";
  c.custom_w = " 12x ";
  c.custom_h = "";
  c.ame_timeout = "abc";
  c.ame_watch_in = std::string("tab\there\x01\x7f") + "line\nbreak";
  c.ame_custom[0] = {"1a2b3c4d", "Notch \u00e9", "/in", "", true, "/a/in", "/a/out"};
  return c;
}

TEST(SettingsFile, TextMatchesPythonJsonDumps) {
  qor::test::TempDir dir;
  for (const ConverterConfig& c : {ConverterConfig{}, sample()}) {
    const std::string text = config_to_text(c);
    test::write_file(dir.path() / "c.json", text);
    const std::string verdict = test::python(kOracle, {(dir.path() / "c.json").string()});
    std::string keys;
    for (std::string_view k : CONFIG_KEYS)
      keys += (keys.empty() ? "" : ",") + std::string(k);
    EXPECT_EQ(verdict, "SAME " + keys);
    EXPECT_NE(text.back(), '\n');  // no line break after the closing brace
    for (unsigned char ch : text)
      EXPECT_LT(ch, 0x80);  // plain ASCII bytes
  }
  EXPECT_EQ(CONFIG_KEYS.size(), 31u);
}

TEST(SettingsFile, TextForms) {
  const std::string text = config_to_text(sample());
  EXPECT_NE(text.find("\"source\": \"C:\\\\Users\\\\Jos\\u00e9\\\\Show \\\"Night\\\"\""), std::string::npos);
  EXPECT_NE(text.find("\"output\": \"/media/out/\\ud83d\\ude00/a/b\""),
            std::string::npos);  // slash unescaped
  EXPECT_NE(text.find("\"jobs\": \"6\""), std::string::npos);
  EXPECT_NE(text.find("\"copy_match\": false"), std::string::npos);
  EXPECT_NE(text.find("\"custom_w\": \" 12x \""), std::string::npos);
  EXPECT_NE(text.find("tab\\there\\u0001\\u007fline\\nbreak"), std::string::npos);
  EXPECT_NE(
      text.find(
          "    {\n      \"id\": \"1a2b3c4d\",\n      \"name\": \"Notch \\u00e9\",\n      \"in\": \"/in\""),
      std::string::npos);
  EXPECT_TRUE(config_to_text(ConverterConfig{}).ends_with("\n  \"ame_custom\": []\n}"));
  EXPECT_TRUE(text.starts_with("{\n  \"source\": "));
}

TEST(SettingsFile, WrittenTextReadsBackWhole) {
  qor::test::TempDir dir;
  // the reader keeps a source only when the folder exists
  ConverterConfig c = test::every_member_changed(dir.path());
  c.output = "/media/out/\U0001F600/a/b";
  const std::optional<ConfigReadResult> r = read_config_text(config_to_text(c), ConverterConfig{});
  ASSERT_TRUE(r);
  EXPECT_EQ(config_to_text(r->config), config_to_text(c));
  EXPECT_EQ(r->config, c);
  EXPECT_FALSE(r->suspect);
  EXPECT_TRUE(r->source_set && r->output_set && r->jobs_set);
  // Values that no command, size or folder may take come back as their defaults.
  ConverterConfig odd = sample();
  odd.source = dir.path().string();
  const std::optional<ConfigReadResult> o = read_config_text(config_to_text(odd), ConverterConfig{});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->suspect);
  EXPECT_EQ(o->config.custom_w, "1920");
  EXPECT_EQ(o->config.custom_h, "");  // a cleared field stays cleared
  EXPECT_EQ(o->config.ame_timeout, "900");
  EXPECT_EQ(o->config.ame_watch_in, "");
  EXPECT_EQ(o->config.codec, "hap");  // its target "0badf00d" is not among the stored ones
}

TEST(SettingsFile, UnusableTexts) {
  const std::string cases[] = {
      "",
      "\xef\xbb\xbf{\"codec\": \"hap_q\"}",  // a byte-order mark
      "{\"codec\": \"hap_q\"",               // cut short
      "[1, 2]",
      "\"just text\"",
      "null",
      "{\"codec\": \"\xff\xfe\"}",  // not UTF-8
      "{\"codec\": \"hap_q\"} trailing",
  };
  for (const std::string& text : cases)
    EXPECT_FALSE(read_config_text(text, ConverterConfig{})) << text;
  // Line breaks of another system are only white space.
  EXPECT_TRUE(read_config_text("{\r\n  \"codec\": \"hap_q\"\r\n}", ConverterConfig{}));
}

ConfigReadResult read(const std::string& text, const ConverterConfig& current = {}) {
  std::optional<ConfigReadResult> r = read_config_text(text, current);
  EXPECT_TRUE(r) << text;
  return r.value_or(ConfigReadResult{});
}

TEST(SettingsFile, MissingMembers) {
  ConverterConfig current;
  current.source = "kept";
  current.output = "kept too";
  current.jobs = "6";
  const ConfigReadResult r = read("{}", current);
  EXPECT_EQ(r.config.source, "kept");
  EXPECT_EQ(r.config.output, "kept too");
  EXPECT_FALSE(r.source_set);
  EXPECT_FALSE(r.output_set);
  EXPECT_EQ(r.config.jobs, "2");      // a missing jobs is the default, which passes its check
  EXPECT_EQ(r.config.audio, "keep");  // missing audio differs from its fallback
  EXPECT_EQ(r.config.codec, "hap");
  EXPECT_EQ(r.config.ame_jobs, "8");
  EXPECT_TRUE(r.config.copy_match);
  EXPECT_TRUE(r.config.ame_custom.empty());
  EXPECT_FALSE(r.suspect);
}

// Once the encoder list of this ffmpeg is known, a stored codec it does not offer gives way to HAP;
// the fixed tables' codecs and Media Encoder targets stand whatever the list.
TEST(SettingsFile, StoredEncoderCheckedAgainstTheList) {
  const std::vector<std::string> offered = {"libx264", "libtheora", "mpeg2video"};
  struct Case {
    std::string codec, want;
  };
  const Case cases[] = {{"libtheora", "libtheora"}, {"mpeg2video", "mpeg2video"}, {"libfoo", "hap"},
                        {"hap_q", "hap_q"},         {"notchlc", "notchlc"},       {"ame:0badf00d", "ame:0badf00d"},
                        {"libsvtav1", "libsvtav1"}};
  for (const Case& c : cases)
    EXPECT_EQ(codec_for_encoders(c.codec, offered), c.want) << c.codec;
  EXPECT_EQ(codec_for_encoders("libtheora", {}), "hap");
}

TEST(SettingsFile, MemberChecks) {
  struct Case {
    std::string json;
    std::string ConverterConfig::*member;
    std::string expected;
    bool suspect;
  };
  using C = ConverterConfig;
  const Case cases[] = {
      {R"({"audio": "mute"})", &C::audio, "auto", true},
      {R"({"audio": "strip"})", &C::audio, "strip", false},
      {R"({"dxv_alpha": "ame"})", &C::dxv_alpha, "ame", false},
      {R"({"dxv_alpha": 1})", &C::dxv_alpha, "hap_alpha", true},
      {R"({"alpha_force": "ON"})", &C::alpha_force, "auto", true},
      {R"({"key_mode": "both"})", &C::key_mode, "both", false},
      {R"({"hap_chunks": 8})", &C::hap_chunks, "8", false},
      {R"({"hap_chunks": "04"})", &C::hap_chunks, "1", true},
      {R"({"hap_chunks": "16"})", &C::hap_chunks, "16", false},
      {R"({"wav_fmt": 24})", &C::wav_fmt, "24", false},
      {R"({"wav_fmt": "32"})", &C::wav_fmt, "16", true},
      {R"({"alpha_route": " on"})", &C::alpha_route, "on", true},
      {R"({"alpha_route": "off"})", &C::alpha_route, "off", false},
      {R"({"notchlc_decode": "ame"})", &C::notchlc_decode, "ame", false},
      {R"({"ame_jobs": "1000"})", &C::ame_jobs, "512", true},
      {R"({"ame_jobs": "0"})", &C::ame_jobs, "1", true},
      {R"({"ame_jobs": "-3"})", &C::ame_jobs, "1", true},
      {R"({"ame_jobs": "abc"})", &C::ame_jobs, "8", true},
      {R"({"ame_jobs": "2.5"})", &C::ame_jobs, "8", true},
      {R"({"ame_jobs": 2.9})", &C::ame_jobs, "2", true},
      {R"({"ame_jobs": " 12 "})", &C::ame_jobs, "12", false},
      {R"({"ame_jobs": true})", &C::ame_jobs, "1", true},
      {R"({"ame_jobs": [3]})", &C::ame_jobs, "8", true},
      // Whole numbers beyond what 64 bits hold are still numbers, clamped as 1000 is.
      {R"({"ame_jobs": "99999999999999999999"})", &C::ame_jobs, "512", true},
      {R"({"ame_jobs": " +99_999_999_999_999_999_999 "})", &C::ame_jobs, "512", true},
      {R"({"ame_jobs": "-99999999999999999999"})", &C::ame_jobs, "1", true},
      {R"({"ame_jobs": "9999999999999999999x"})", &C::ame_jobs, "8", true},
      {R"({"ame_jobs": "99999999999999999999__9"})", &C::ame_jobs, "8", true},
      {R"({"ame_jobs": 99999999999999999999})", &C::ame_jobs, "512", true},
      {R"({"ame_jobs": 18446744073709551615})", &C::ame_jobs, "512", true},
      {R"({"ame_jobs": -1e300})", &C::ame_jobs, "1", true},
      {R"({"ame_jobs": 600})", &C::ame_jobs, "512", true},
      {R"({"ame_timeout": ""})", &C::ame_timeout, "900", false},
      {R"({"ame_timeout": "abc"})", &C::ame_timeout, "900", true},
      {R"({"ame_timeout": "60"})", &C::ame_timeout, "60", false},
      {R"({"ame_timeout": 120})", &C::ame_timeout, "120", false},
      {R"({"ame_timeout": "0"})", &C::ame_timeout, "900", true},
      {R"({"ame_timeout": "-5"})", &C::ame_timeout, "900", true},
      // Too long a wait is the longest one, not the default.
      {R"({"ame_timeout": "604801"})", &C::ame_timeout, "604800", true},
      {R"({"ame_timeout": "99999999999999999999"})", &C::ame_timeout, "604800", true},
      {R"({"ame_watch_in": false})", &C::ame_watch_in, "", false},
      {R"({"ame_watch_in": {"x": 1}})", &C::ame_watch_in, "", true},
      // Watch folders are absolute: a relative one ("-w" would read as an option) is none.
      {R"({"ame_dxv_out": "/srv/out"})", &C::ame_dxv_out, "/srv/out", false},
      {R"({"ame_dxv_out": "D:\\out"})", &C::ame_dxv_out, "", true},
      {R"({"ame_watch_in": "-w"})", &C::ame_watch_in, "", true},
      {R"({"ame_decode_in": "rel/in"})", &C::ame_decode_in, "", true},
      {R"({"scale": "double"})", &C::scale, "original", true},
      {R"({"scale": "quarter"})", &C::scale, "quarter", false},
      {R"({"scale": [1]})", &C::scale, "original", true},
      {R"({"custom_w": 1280})", &C::custom_w, "1280", false},
      {R"({"custom_h": "720"})", &C::custom_h, "720", false},
      {R"({"custom_w": "0"})", &C::custom_w, "1920", true},
      {R"({"custom_h": "1e9"})", &C::custom_h, "1080", true},
      {R"({"custom_w": "99999999999999"})", &C::custom_w, "1920", true},
      {R"({"codec": "libx264"})", &C::codec, "libx264", false},
      {R"({"codec": "notchlc"})", &C::codec, "notchlc", false},
      {R"({"codec": "hap; touch x"})", &C::codec, "hap", true},
      {R"({"codec": "-f"})", &C::codec, "hap", true},
      // An encoder from the picker's list of this ffmpeg: kept, and the file with it.
      {R"({"codec": "libtheora"})", &C::codec, "libtheora", false},
      {R"({"codec": "libvpx-vp9"})", &C::codec, "libvpx-vp9", false},
      {R"({"codec": "h264_v4l2m2m"})", &C::codec, "h264_v4l2m2m", false},
      {R"({"codec": "LIBTHEORA"})", &C::codec, "hap", true},
      {R"({"codec": "lib theora"})", &C::codec, "hap", true},
      {R"({"codec": "_x"})", &C::codec, "hap", true},
      {R"({"codec": ""})", &C::codec, "hap", true},
      {R"({"codec": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", &C::codec, "hap", true},
      {R"({"codec": "ame:00000000"})", &C::codec, "hap", true},
      {R"({"codec": "ame:0badf00d", "ame_custom": [{"id": "0badf00d", "name": "Mine"}]})", &C::codec,
       "ame:0badf00d", false},
      {R"({"dlg_geometry": 0})", &C::dlg_geometry, "", false},
      {R"({"jobs": 4})", &C::jobs, "4", false},
      {R"({"jobs": "5"})", &C::jobs, "6", true},
      {R"({"output": "/no/such/folder"})", &C::output, "/no/such/folder", false},
      {R"({"output": ""})", &C::output, "kept", false},
      {R"({"output": ["x"]})", &C::output, "kept", true},
      {R"({"source": "/no/such/folder"})", &C::source, "kept", false},
      {R"({"source": 7})", &C::source, "kept", true},
      // A NUL would cut the path short at the file routines ("/tmp" here, an existing folder).
      {R"({"source": "/tmp\u0000/elsewhere"})", &C::source, "kept", true},
      {R"({"output": "/tmp\u0000/elsewhere"})", &C::output, "kept", true},
  };
  ConverterConfig current;
  current.source = current.output = "kept";
  current.jobs = "6";
  for (const Case& c : cases) {
    const ConfigReadResult r = read(c.json, current);
    EXPECT_EQ(r.config.*c.member, c.expected) << c.json;
    EXPECT_EQ(r.suspect, c.suspect) << c.json;
  }
}

TEST(SettingsFile, FlagsAndLegacyMember) {
  const ConfigReadResult legacy = read(R"({"ame_no_prores": true})");
  EXPECT_TRUE(legacy.config.notchlc_no_prores);
  EXPECT_TRUE(legacy.config.dxv_no_prores);
  const ConfigReadResult newer = read(R"({"ame_no_prores": true, "dxv_no_prores": false})");
  EXPECT_TRUE(newer.config.notchlc_no_prores);
  EXPECT_FALSE(newer.config.dxv_no_prores);
  const ConfigReadResult text_false = read(R"({"copy_match": "false", "folder_view": 0})");
  EXPECT_TRUE(text_false.config.copy_match);  // a non-empty text is true
  EXPECT_FALSE(text_false.config.folder_view);
  EXPECT_TRUE(text_false.suspect);
}

// Each value the reader takes in another form than the one it writes (a number for a true or false,
// a whole number for a text of digits, a JSON number for a count, a false value for "none") is taken
// as it stands: the settings are what it says, and nothing marks the file as holding a value that
// cannot be used (which would keep a copy beside it and say so). Values read by their truth whose
// meaning is not sure, and counts the read changes, still mark it.
TEST(SettingsFile, ValuesInAnotherFormAreTakenAndMarkNothing) {
  using C = ConverterConfig;
  struct Case {
    std::string json;
    std::function<void(C&)> want;  // what the read gives over the defaults of an empty file
  };
  const Case taken[] = {
      {R"({"copy_match": 0})", [](C& c) { c.copy_match = false; }},
      {R"({"copy_match": 1.0})", [](C&) {}},
      {R"({"copy_match": 0.0, "folder_view": 1})", [](C& c) { c.copy_match = false, c.folder_view = true; }},
      {R"({"folder_view": -1})", [](C& c) { c.folder_view = true; }},
      {R"({"notchlc_no_prores": 1, "dxv_no_prores": 0})", [](C& c) { c.notchlc_no_prores = true; }},
      {R"({"ame_no_prores": 1})", [](C& c) { c.notchlc_no_prores = c.dxv_no_prores = true; }},
      {R"({"ame_no_prores": 1, "dxv_no_prores": 0})", [](C& c) { c.notchlc_no_prores = true; }},
      {R"({"ame_custom": [{"id": "0a0b0c0d", "name": "Stage", "no_prores": 1}]})",
       [](C& c) { c.ame_custom = {{"0a0b0c0d", "Stage", "", "", true, "", ""}}; }},
      {R"({"ame_custom": [{"id": 12345678, "name": 7, "no_prores": 0, "in": false, "alpha_out": null}]})",
       [](C& c) { c.ame_custom = {{"12345678", "7", "", "", false, "", ""}}; }},
      {R"({"hap_chunks": 4, "wav_fmt": 24, "jobs": 8})", [](C& c) { c.hap_chunks = "4", c.wav_fmt = "24", c.jobs = "8"; }},
      {R"({"custom_w": 1280, "custom_h": 720})", [](C& c) { c.custom_w = "1280", c.custom_h = "720"; }},
      {R"({"ame_timeout": 120})", [](C& c) { c.ame_timeout = "120"; }},
      {R"({"ame_jobs": 12})", [](C& c) { c.ame_jobs = "12"; }},
      {R"({"ame_jobs": 12.0})", [](C& c) { c.ame_jobs = "12"; }},
      {R"({"ame_jobs": 512})", [](C& c) { c.ame_jobs = "512"; }},
      {R"({"ame_jobs": 1e1})", [](C& c) { c.ame_jobs = "10"; }},
      {R"({"ame_jobs": " +12 "})", [](C& c) { c.ame_jobs = "12"; }},
      {R"({"output": 7})", [](C& c) { c.output = "7"; }},
      // A false value is "none" (or the default) in every member read as text.
      {R"({"ame_watch_in": null, "ame_dxv_out": "", "ame_decode_in": 0, "ame_alpha_out": false})", [](C&) {}},
      {R"({"ame_timeout": 0})", [](C&) {}},
      {R"({"ame_timeout": null})", [](C&) {}},
      {R"({"dlg_geometry": false, "ame_custom": null, "source": "", "output": null})", [](C&) {}},
      {R"({"ame_custom": []})", [](C&) {}},
  };
  const C defaults = read("{}").config;
  for (const Case& c : taken) {
    const ConfigReadResult r = read(c.json);
    C want = defaults;
    c.want(want);
    EXPECT_EQ(config_to_text(r.config), config_to_text(want)) << c.json;
    EXPECT_FALSE(r.suspect) << c.json << ": " << r.suspect_key;
  }
  struct Marked {
    std::string json, key;
  };
  const Marked marked[] = {
      {R"({"copy_match": "false"})", "copy_match"},  // read as true
      {R"({"folder_view": "0"})", "folder_view"},
      {R"({"copy_match": null})", "copy_match"},
      {R"({"dxv_no_prores": [0]})", "dxv_no_prores"},
      {R"({"ame_custom": [{"id": "0a0b0c0d", "no_prores": "no"}]})", "ame_custom"},
      {R"({"ame_jobs": 2.5})", "ame_jobs"},  // cut to 2
      {R"({"ame_jobs": true})", "ame_jobs"},
      {R"({"ame_jobs": 513})", "ame_jobs"},  // clamped to 512
      {R"({"hap_chunks": 8.0})", "hap_chunks"},
      {R"({"custom_w": 1280.0})", "custom_w"},
  };
  for (const Marked& m : marked) {
    const ConfigReadResult r = read(m.json);
    EXPECT_TRUE(r.suspect) << m.json;
    EXPECT_EQ(r.suspect_key, m.key) << m.json;
  }
}

TEST(SettingsFile, MediaEncoderTargets) {
  const ConfigReadResult r = read(R"({"ame_custom": [
      {"name": ""},
      {"id": "abc", "name": "One", "in": "/i", "out": 5, "no_prores": "yes", "alpha_in": null, "extra": 1},
      {"id": "abc", "name": "Two"},
      "not an object"]})");
  ASSERT_EQ(r.config.ame_custom.size(), 3u);
  const CustomAmeCodec& fresh = r.config.ame_custom[0];
  EXPECT_TRUE(std::regex_match(fresh.id, std::regex("^[0-9a-f]{8}$"))) << fresh.id;
  EXPECT_EQ(fresh.name, "AME");
  EXPECT_EQ(fresh.in, "");
  EXPECT_FALSE(fresh.no_prores);
  EXPECT_EQ(r.config.ame_custom[1], (CustomAmeCodec{"abc", "One", "/i", "", true, "", ""}));
  EXPECT_EQ(r.config.ame_custom[2].id, "abc");  // ids are not checked for uniqueness
  EXPECT_TRUE(r.suspect);
  EXPECT_TRUE(read(R"({"ame_custom": "oops"})").config.ame_custom.empty());
  EXPECT_TRUE(read(R"({"ame_custom": "oops"})").suspect);
  EXPECT_FALSE(read(R"({"ame_custom": false})").suspect);
  EXPECT_NE(new_ame_id(), new_ame_id());
}

}  // namespace
}  // namespace qorconvert
