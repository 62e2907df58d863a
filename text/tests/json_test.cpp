/*
 * Checks the JSON reader and writer against Python's json module, taking the interpreter's own
 * output as the expected text in the comparison tests. A script handed to run_python sees an input
 * as s and leaves its answer in r, so results line up with inputs by index. The document list
 * serves twice: as it stands for the writer, and as raw material for random damage. Tests with
 * literal expectations add values built in memory, invalid bytes, deep nesting and a trip through
 * a file.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "python_oracle.h"
#include "text/utf8.h"

namespace {

using nlohmann::ordered_json;
using text::JsonFormat;

// JSON texts that both readers accept; each is read and written again in several forms.
const std::vector<std::string> kDocuments = {
    "null",
    "true",
    "[]",
    "{}",
    "[[], {}, [[]], {\"a\": {}}]",
    "0",
    "-0",
    "-0.0",
    "1.0",
    "1",
    "0.1",
    "1e16",
    "1E-7",
    "5e-324",
    "1.7976931348623157e308",
    "1e400",
    "-1e400",
    "123.456e2",
    "9223372036854775807",
    "-9223372036854775808",
    "18446744073709551615",
    "NaN",
    "Infinity",
    "-Infinity",
    "[NaN, Infinity, -Infinity, 2.5]",
    "\"plain\"",
    "\"quote \\\" backslash \\\\ slash \\/ end\"",
    "\"\\n\\r\\t\\b\\f\"",
    "\"\\u0000\\u0001\\u001f\\u007f\"",
    "\"raw DEL \x7f here\"",
    "\"\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xE4\xB8\xAD\"",
    "\"non-BMP \xF0\x9F\x98\x80 and \\ud83c\\udfa5\"",
    "\"\\u00E9\\u00e9\"",
    "{\"b\": 1, \"a\": 2, \"c\": {\"z\": [1, 2, {\"y\": null}], \"x\": \"\xC3\xA9\"}}",
    "{\"a\": 1, \"b\": 2, \"a\": 3}",
    "  \t\n\r [1 , 2\n,3 ]  \n",
    "{\"\xE2\x82\xAC key\": \"v\", \"\": \"\"}",
    "[1, [2, [3, [4, [5, []]]]]]",
    "{\"list\": [1, 2.0, \"three\", true, false, null], \"nested\": {\"deep\": {\"deeper\": {}}}}",
};

// One output layout said twice, as keyword arguments for json.dumps and as the JsonFormat that
// must give the same bytes; the two have to be changed together.
struct Form {
  const char* python_args;
  JsonFormat format;
};

const Form kForms[] = {
    {"", JsonFormat::compact()},
    {"ensure_ascii=False", JsonFormat::compact(false)},
    {"indent=2", JsonFormat::indented(2)},
    {"indent=2, ensure_ascii=False", JsonFormat::indented(2, false)},
    {"indent=0", JsonFormat::indented(0)},
    {"indent=4", JsonFormat::indented(4)},
    {"separators=(',', ':')", JsonFormat::tight()},
    {"separators=(',', ':'), ensure_ascii=False", JsonFormat::tight(false)},
};

TEST(Json, WritesWhatPythonWrites) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  for (const auto& form : kForms) {
    // The first form has no arguments, which leaves json.dumps(json.loads(s), ), and Python allows
    // that trailing comma.
    auto want = text_test::run_python(std::string("r = json.dumps(json.loads(s), ") + form.python_args + ")",
                                      kDocuments);
    ASSERT_EQ(want.size(), kDocuments.size()) << form.python_args;
    for (std::size_t i = 0; i < kDocuments.size(); ++i) {
      std::string error;
      auto v = text::json_loads(kDocuments[i], &error);
      ASSERT_TRUE(v.has_value()) << kDocuments[i] << ": " << error;
      EXPECT_EQ(text::json_dumps(*v, form.format), want[i]) << form.python_args << " for " << kDocuments[i];
    }
  }
}

TEST(Json, WritesBuiltValues) {
  ordered_json v = ordered_json::object();
  v["zeta"] = 1;
  v["alpha"] = 1.0;
  v["list"] = ordered_json::array({0.5, -0.0, 1e-5, 100000000000000000.0});
  v["empty"] = ordered_json::object();
  v["text"] = "\xC3\xA9\x7f\xF0\x9F\x98\x80";
  v["nan"] = std::nan("");
  // Keys keep the order of insertion, zeta before alpha. The default format escapes DEL as well as
  // non-ASCII characters, and one beyond U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is
  // 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
  EXPECT_EQ(text::json_dumps(v),
            "{\"zeta\": 1, \"alpha\": 1.0, \"list\": [0.5, -0.0, 1e-05, 1e+17], \"empty\": {}, "
            "\"text\": \"\\u00e9\\u007f\\ud83d\\ude00\", \"nan\": NaN}");
  EXPECT_EQ(text::json_dumps(v, JsonFormat::indented(2, false)),
            "{\n  \"zeta\": 1,\n  \"alpha\": 1.0,\n  \"list\": [\n    0.5,\n    -0.0,\n    1e-05,\n    "
            "1e+17\n  ],\n"
            "  \"empty\": {},\n  \"text\": \"\xC3\xA9\x7f\xF0\x9F\x98\x80\",\n  \"nan\": NaN\n}");
}

TEST(Json, InvalidUtf8InAStringIsWrittenWithoutFailing) {
  ordered_json v = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(text::json_dumps(v), "\"a\\udcffb\"");
  EXPECT_EQ(text::json_dumps(v, JsonFormat::compact(false)),
            "\"a\xFF"
            "b\"");
}

TEST(Json, ReadsValuesAsPythonDoes) {
  auto v = text::json_loads("{\"a\": 1, \"b\": 2, \"a\": 3}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), "{\"a\":3,\"b\":2}");  // first key's place, last value
  // A point or an exponent makes a real, even in 1e2, while -0 has neither and is an integer. The
  // fifth number is 2^64 - 1, which among 64-bit integers fits only the unsigned type.
  auto n = text::json_loads("[1, 1.0, -0, 1e2, 18446744073709551615, 123456789012345678901234567890]");
  ASSERT_TRUE(n);
  EXPECT_TRUE((*n)[0].is_number_integer());
  EXPECT_TRUE((*n)[1].is_number_float());
  EXPECT_TRUE((*n)[2].is_number_integer());
  EXPECT_TRUE((*n)[3].is_number_float());
  EXPECT_TRUE((*n)[4].is_number_unsigned());
  EXPECT_TRUE((*n)[5].is_number_float());  // too large for 64 bits
  EXPECT_DOUBLE_EQ((*n)[5].get<double>(), 1.2345678901234568e29);
  auto s = text::json_loads("\"\\ud800 lone, \\udc00 low\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "\xEF\xBF\xBD lone, \xEF\xBF\xBD low");
  auto nan = text::json_loads("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->get<double>()));
}

// Texts that Python refuses, with its message; each must be refused the same way.
const std::vector<std::string> kRefused = {
    "",
    " ",
    "\xEF\xBB\xBF{}",
    "[1,]",
    "{\"a\": 1,}",
    "{'a': 1}",
    "{\"a\" 1}",
    "{\"a\": 1 \"b\": 2}",
    "[1 2]",
    "01",
    "1.",
    ".5",
    "+1",
    "-",
    "1e",
    "nan",
    "inf",
    "-NaN",
    "tru",
    "[1] x",
    "{} {}",
    "\"unterminated",
    "\"tab\there\"",
    "\"new\nline\"",
    "\"bad \\x escape\"",
    "\"bad \\u12g4\"",
    "\"short \\u12\"",
    "{1: 2}",
    "[\n  1,\n  2,\n]",
    "\"\xC3\xA4\" x",
};

TEST(Json, RefusesWhatPythonRefuses) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  // str(e) carries line, column and offset, so positions are compared as well as wording. They
  // count characters, not bytes: in the last entry the stray x is at offset 4, though it is the
  // sixth byte. If Python took a text, 'accepted' would match no message and the entry would fail.
  auto want = text_test::run_python(
      "try:\n    json.loads(s)\n    r = 'accepted'\nexcept json.JSONDecodeError as e:\n    r = str(e)",
      kRefused);
  ASSERT_EQ(want.size(), kRefused.size());
  for (std::size_t i = 0; i < kRefused.size(); ++i) {
    std::string error;
    auto v = text::json_loads(kRefused[i], &error);
    EXPECT_FALSE(v.has_value()) << kRefused[i];
    EXPECT_EQ(error, want[i]) << kRefused[i];
  }
}

// Documents damaged at random (ASCII bytes only, so the text stays UTF-8): accepted or
// refused, with the same message, as the interpreter does.
TEST(Json, DamagedDocumentsAgreeWithPython) {
  if (!text_test::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
  // The seed is fixed and the draws are reduced by plain remainders, so each run damages the
  // documents in the same way and a failure can be repeated.
  std::mt19937 rng(7);
  const std::string noise = "{}[]\",:. -+0123456789eEnulNaIfitys\\/\t\nu";
  std::vector<std::string> inputs;
  for (int i = 0; i < 1500; ++i) {
    std::string doc = kDocuments[rng() % kDocuments.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // Rebuilt for each edit, because the one before may have moved bytes. An insertion lands
      // just before an ASCII byte, so it can't split a multi-byte character.
      std::vector<std::size_t> ascii;
      for (std::size_t k = 0; k < doc.size(); ++k)
        if (static_cast<unsigned char>(doc[k]) < 0x80) ascii.push_back(k);
      const char c = noise[rng() % noise.size()];
      switch (rng() % 3) {
        case 0:
          if (!ascii.empty()) doc[ascii[rng() % ascii.size()]] = c;
          break;
        case 1:
          if (!ascii.empty()) doc.erase(ascii[rng() % ascii.size()], 1);
          break;
        default:
          doc.insert(ascii.empty() ? 0 : ascii[rng() % ascii.size()], 1, c);
      }
    }
    if (text::is_valid_utf8(doc)) inputs.push_back(doc);
  }
  auto want = text_test::run_python(
      "try:\n    r = json.dumps(json.loads(s))\nexcept json.JSONDecodeError as e:\n    r = 'refused: ' + "
      "str(e)",
      inputs);
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string error;
    auto v = text::json_loads(inputs[i], &error);
    // Two known differences are passed over before the comparison. The first pattern looks for 19
    // or more digits that are not part of a real, so it also drops 9223372036854775807, which does
    // fit in 64 bits.
    const std::string got = v ? text::json_dumps(*v) : "refused: " + error;
    // Whole numbers beyond 64 bits are read as reals.
    if (std::regex_search(want[i], std::regex("(^|[^.0-9eE+-])-?[0-9]{19,}($|[^.0-9eE])"))) continue;
    // Lone surrogates have no UTF-8 form here; they read as U+FFFD.
    if (got.find("\\ufffd") != std::string::npos && want[i].find("\\ufffd") == std::string::npos) continue;
    EXPECT_EQ(got, want[i]) << inputs[i];
  }
}

TEST(Json, EscapedBytesOfFileNamesComeBackAsBytes) {
  // Python writes a name that is not UTF-8 (read with surrogateescape) as lone low surrogates.
  const std::string python = text_test::run_python(
      "r = json.dumps([b'caf\\xe9 \\xff.mov'.decode('utf-8', 'surrogateescape'), '\\ud800x', '\\udc7f'])",
      {"-"})[0];
  const std::optional<nlohmann::ordered_json> v = text::json_loads_bytes(python);
  ASSERT_TRUE(v) << python;
  EXPECT_EQ((*v)[0].get<std::string>(), "caf\xE9 \xFF.mov");
  EXPECT_EQ((*v)[1].get<std::string>(), "\xEF\xBF\xBDx");  // other lone surrogates stay U+FFFD
  EXPECT_EQ((*v)[2].get<std::string>(), "\xEF\xBF\xBD");
  // Cuts the first element, quotes included, out of Python's array: from after the bracket up to
  // the first comma, which works because the name itself holds no comma.
  EXPECT_EQ(text::json_dumps((*v)[0]), python.substr(1, python.find(',') - 1));  // and are written alike
  EXPECT_EQ((*text::json_loads(python))[0].get<std::string>(), "caf\xEF\xBF\xBD \xEF\xBF\xBD.mov");
}

TEST(Json, RefusesInvalidUtf8AndDeepNesting) {
  std::string error;
  EXPECT_FALSE(text::json_loads("\"\xFF\"", &error));
  EXPECT_FALSE(error.empty());
  // A hundred thousand levels must end in an ordinary refusal, not in an exhausted stack, while
  // 500 levels still have to be read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(text::json_loads(deep, &error));
  const std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(text::json_loads(fine));
  // The length of 4 takes in the NUL after the bracket; as a plain C string the text would end at
  // [1] and be accepted.
  EXPECT_FALSE(text::json_loads(std::string_view("[1]\0", 4)));
}

TEST(Json, RoundTripsThroughAFile) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qor_json_" + std::to_string(::getpid()) + ".json");
  ordered_json v = {{"name", "\xC3\xA9t\xC3\xA9"}, {"value", 0.1}, {"list", {1, 2, 3}}};
  {
    // The inner block closes the stream, and so flushes it, before the file is read back; binary
    // mode keeps the line ends as written.
    std::ofstream out(path, std::ios::binary);
    out << text::json_dumps(v, JsonFormat::indented(2, false));
  }
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  auto back = text::json_loads(content);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  EXPECT_EQ(text::json_dumps(*back, JsonFormat::indented(2, false)), content);
}

}  // namespace
