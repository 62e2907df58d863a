// The choice rows against every view of them: the settings record's defaults, the settings file's
// reader and its text, and the codec tables.
#include "qorconvert/core/choices.h"

#include <gtest/gtest.h>

#include <sstream>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/settings_file.h"
#include "qorconvert/tests/test_support.h"
#include "text/json.h"

namespace qorconvert {
namespace {

// The stored text of one member as the settings file holds it, read with Python's json module.
std::string stored_member(const ConverterConfig& c, std::string_view key) {
  qor::test::TempDir dir;
  test::write_file(dir.path() / "c.json", config_to_text(c));
  return test::python("import json,sys\nv=json.load(open(sys.argv[1]))[sys.argv[2]]\nprint(v, end='')",
                      {(dir.path() / "c.json").string(), std::string(key)});
}

std::string read_member(std::string_view text, std::string_view key, const ConverterConfig& current = {}) {
  const std::optional<ConfigReadResult> r = read_config_text(text, current);
  EXPECT_TRUE(r);
  if (!r) return "";
  const std::string stored = config_to_text(r->config);
  return text::json_loads(stored)->at(std::string(key)).get<std::string>();
}

TEST(Choices, EverySettingRowAgreesWithTheRecordAndTheReader) {
  const ConverterConfig defaults;
  for (const SettingChoice* row : SETTING_CHOICES) {
    SCOPED_TRACE(std::string(row->key));
    EXPECT_NE(std::find(CONFIG_KEYS.begin(), CONFIG_KEYS.end(), row->key), CONFIG_KEYS.end());
    ASSERT_FALSE(row->values.empty());
    EXPECT_TRUE(row->allows(row->default_value));
    EXPECT_TRUE(row->allows(row->when_missing));
    if (row->when_invalid) EXPECT_TRUE(row->allows(*row->when_invalid));
    // The record starts with the row's default, and the file holds it as that text.
    EXPECT_EQ(stored_member(defaults, row->key), row->default_value);
    // Every value reads back as itself; a key that is missing gives the row's missing value.
    for (const ChoiceValue& v : row->values) {
      const std::string obj = "{\"" + std::string(row->key) + "\": \"" + std::string(v.value) + "\"}";
      EXPECT_EQ(read_member(obj, row->key), v.value);
      EXPECT_FALSE(read_config_text(obj, defaults)->suspect);
      EXPECT_EQ(row->label_of(v.value), v.label);
      EXPECT_EQ(row->value_of(v.label), v.value);
    }
    EXPECT_EQ(read_member("{}", row->key), row->when_missing);
    // A value outside the set gives the row's invalid value, or leaves the one in effect.
    ConverterConfig current;
    const std::string in_effect(row->values.back().value);
    const std::string bad = "{\"" + std::string(row->key) + "\": \"no such value\"}";
    const std::string got = [&] {
      const std::optional<ConfigReadResult> r = read_config_text(bad, current);
      EXPECT_TRUE(r && r->suspect);
      return text::json_loads(config_to_text(r->config))->at(std::string(row->key)).get<std::string>();
    }();
    EXPECT_EQ(got, row->when_invalid ? std::string(*row->when_invalid) : stored_member(current, row->key));
    // An integer counts by its digits only where the row says so.
    const std::string digits = "{\"" + std::string(row->key) + "\": 2}";
    const bool two_allowed = row->allows("2");
    if (two_allowed) EXPECT_EQ(read_member(digits, row->key) == "2", row->integers_count);
  }
}

TEST(Choices, TheSettingsFileKeepsItsKeysInOrder) {
  const std::string keys = test::python(
      "import json,sys\nprint(','.join(json.loads(sys.argv[1]).keys()), end='')", {config_to_text({})});
  std::string ours;
  for (std::string_view k : CONFIG_KEYS)
    ours += (ours.empty() ? "" : ",") + std::string(k);
  EXPECT_EQ(keys, ours);
  EXPECT_EQ(CONFIG_KEYS.size(), 31u);
}

TEST(Choices, TheCodecTablesAreViewsOfTheCodecRows) {
  std::size_t labelled = 0;
  for (const CodecRow& r : CODEC_ROWS) {
    SCOPED_TRACE(std::string(r.value));
    EXPECT_EQ(CODEC_CONTAINER.at(std::string(r.value)), r.container);
    EXPECT_EQ(_codec_container(r.value), r.container);
    const auto pix = CODEC_PIXFMT.find(std::string(r.value));
    if (r.pix_fmt.empty())
      EXPECT_EQ(pix, CODEC_PIXFMT.end());
    else
      EXPECT_EQ(pix->second, r.pix_fmt);
    EXPECT_EQ(codec_row(r.value), &r);
    if (!r.label.empty()) {
      ASSERT_LT(labelled, CODECS.size());
      EXPECT_EQ(CODECS[labelled].value, r.value);
      EXPECT_EQ(CODECS[labelled].label, r.label);
      ++labelled;
    }
  }
  EXPECT_EQ(labelled, CODECS.size());
  EXPECT_EQ(CODEC_CONTAINER.size(), std::size(CODEC_ROWS));
  EXPECT_EQ(codec_row("no such codec"), nullptr);
  for (std::size_t i = 0; i < SCALE_VALUES.size(); ++i) {
    EXPECT_EQ(SCALE_VALUES[i], SCALE_CHOICE.values[i].value);
    EXPECT_EQ(SCALE_LABELS_INV.at(std::string(SCALE_LABELS[i])), SCALE_VALUES[i]);
  }
}

}  // namespace
}  // namespace qorconvert
