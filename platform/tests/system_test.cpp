#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/start_files.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("APPDATA", dir_.path().c_str(), 1); }
  qor::test::TempDir dir_;
  const std::string gpu_key_ = "SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences";
  const std::string exe_ = "/opt/QOR Convert/qorconvert";
};

TEST_F(Registry, CreateQuerySetRoundTrip) {
  std::string err;
  auto key = registry::Key::create(registry::Hive::current_user, gpu_key_, &err);
  ASSERT_TRUE(key) << err;
  EXPECT_TRUE(std::filesystem::exists(registry::registry_file()));
  EXPECT_EQ(registry::registry_file(), dir_.path() / "QOR Convert" / "registry.json");
  EXPECT_FALSE(key->query(exe_, &err));
  EXPECT_FALSE(err.empty());

  const std::vector<std::pair<std::string, registry::Value>> values = {
      {exe_, registry::Value{std::string("GpuPreference=2;")}},
      {"number", registry::Value{std::uint32_t{0xfffffffe}}},
      {"raw", registry::Value{std::vector<std::uint8_t>{0, 1, 0xab, 0xff}}},
      {"ünïcødé \"quoted\" \\ name", registry::Value{std::string("line\nbreak")}},
  };
  for (const auto& [name, value] : values)
    ASSERT_TRUE(key->set(name, value, &err)) << err;
  // A second open of the same key, written in another case, sees everything: a fresh read.
  auto again =
      registry::Key::create(registry::Hive::current_user, "software\\microsoft\\directx\\usergpupreferences");
  ASSERT_TRUE(again);
  for (const auto& [name, value] : values)
    EXPECT_EQ(again->query(name), value) << name;
  EXPECT_EQ(again->query("/OPT/qor convert/QORCONVERT"), values[0].second);

  // Replacing a value of another type keeps one entry under the first-written name.
  ASSERT_TRUE(again->set_string("NUMBER", "now text"));
  EXPECT_EQ(key->query("number"), registry::Value{std::string("now text")});
  const std::string file = read_file(registry::registry_file()).value();
  EXPECT_EQ(file.find("NUMBER"), std::string::npos);
  key->close();
}

TEST_F(Registry, UnreadableFileIsMovedAsideBeforeTheFirstWrite) {
  const auto file = registry::registry_file();
  std::filesystem::create_directories(file.parent_path());
  // Nesting deep enough to exhaust the stack of a reader or writer that recurses once per level.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_value = "{\"HKEY_CURRENT_USER\": {\"v\": " + std::string(100000, '{') + "}}";
  auto opened = registry::Key::create(registry::Hive::current_user, gpu_key_);
  ASSERT_TRUE(opened);
  // Every damaged file is kept: the first as .bad, the later ones numbered, none replaced.
  int copies = 0;
  auto copy_name = [&](int n) { return file.string() + (n == 0 ? ".bad" : ".bad." + std::to_string(n)); };
  for (const std::string& broken : {std::string("{not json"), std::string("[1, 2]"), std::string("\"text\""),
                                    std::string("\xEF\xBB\xBF{}"), deep, deep_value}) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << broken;
    std::ofstream(dir_ / "original", std::ios::trunc | std::ios::binary) << broken;
    EXPECT_FALSE(opened->query(exe_)) << broken.substr(0, 20);
    ASSERT_TRUE(opened->set_string("other", "x"));
    auto key = registry::Key::create(registry::Hive::current_user, gpu_key_);
    ASSERT_TRUE(key) << broken.substr(0, 20);
    ASSERT_TRUE(key->set_string(exe_, "GpuPreference=2;"));
    EXPECT_EQ(key->query(exe_), registry::Value{std::string("GpuPreference=2;")});
    // The damaged file lies aside byte for byte (the older ones kept), and the new one is JSON.
    EXPECT_EQ(run_process({{"cmp", (dir_ / "original").string(), copy_name(copies)}}).exit_code, 0)
        << broken.substr(0, 20);
    if (copies > 0) EXPECT_TRUE(std::filesystem::exists(copy_name(copies - 1)));
    // The program is told, so that its window can say so.
    const std::vector<SetAside> told = take_set_aside({file});
    ASSERT_EQ(told.size(), 1u) << broken.substr(0, 20);
    EXPECT_EQ(told[0].kept_as, copy_name(copies));
    EXPECT_EQ(told[0].reason, broken.starts_with("{not") || broken.starts_with("\xEF") || broken == deep ||
                                      broken == deep_value
                                  ? "not valid JSON"
                                  : "not a JSON object")
        << broken.substr(0, 20);
    ++copies;
    const ProcessResult py = run_process(
        {{"/usr/bin/python3", "-c",
          "import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]][sys.argv[3]]['data'])",
          file.string(), "HKEY_CURRENT_USER\\" + gpu_key_, exe_}});
    EXPECT_EQ(py.out, "GpuPreference=2;\n") << py.err_tail;
  }
  // A pipe put in its place is never waited on: it goes aside like any file that cannot be read.
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto key = registry::Key::create(registry::Hive::current_user, gpu_key_);
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::filesystem::is_fifo(copy_name(copies)));
  const std::vector<SetAside> told = take_set_aside({file});
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].reason, "it is a pipe, not a regular file");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// What is no file under the registry file's name (a pipe, links to a device or a pipe, a folder, a
// loop of links, a device node) or a file past the limit is never waited on, read to its end or
// written into: it is kept aside as it lies, the program is told why, and a new file is written.
TEST_F(Registry, WhatIsNoFileIsKeptAsideAsItLiesAndNeverWrittenInto) {
  const auto file = registry::registry_file();
  std::filesystem::create_directories(file.parent_path());
  const auto outside = dir_ / "outside";
  std::filesystem::create_directories(outside);
  for (const auto& c : qor::test::special_files("8 MB")) {
    const std::filesystem::path node = c.make(file, outside);
    ASSERT_FALSE(node.empty()) << c.what;
    const std::string before = qor::test::stat_line(node);
    auto key = registry::Key::create(registry::Hive::current_user, gpu_key_);
    ASSERT_TRUE(key) << c.what;
    ASSERT_TRUE(key->set_string(exe_, "GpuPreference=2;")) << c.what;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << c.what;
    const std::filesystem::path kept = file.string() + ".bad";
    EXPECT_EQ(qor::test::stat_line(c.moves ? kept : node), before) << c.what << ": left as it was";
    const std::vector<SetAside> told = take_set_aside({file});
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(set_aside_notice(told[0]),
              "registry.json could not be read (" + c.reason +
                  "); it was kept as registry.json.bad and the defaults are in use")
        << c.what;
    std::filesystem::remove_all(kept);
    std::filesystem::remove(file);
  }
}

// A key stored as something other than a key (a number, a list, a text), or a value under it stored as
// something other than a value, is replaced by the write that needs it: the file as it was is kept
// beside first, byte for byte, and the program is told which.
TEST_F(Registry, AKeyOrValueOfTheWrongKindIsKeptBesideBeforeItIsReplaced) {
  const auto file = registry::registry_file();
  std::filesystem::create_directories(file.parent_path());
  const std::string full = "HKEY_CURRENT_USER\\" + gpu_key_;
  const std::string escaped = "HKEY_CURRENT_USER\\\\SOFTWARE\\\\Microsoft\\\\DirectX\\\\UserGpuPreferences";
  struct Case {
    std::string stored;
    std::string what;  // the member named in the notice
  };
  const Case cases[] = {
      {"{\"" + escaped + "\": 5, \"HKEY_CURRENT_USER\\\\Other\": {\"keep\": {\"type\": \"REG_SZ\", \"data\": \"me\"}}}",
       full},
      {"{\"" + escaped + "\": [\"kept\", 1]}", full},
      {"{\"hkey_current_user\\\\software\\\\microsoft\\\\directx\\\\usergpupreferences\": \"text\"}",
       "hkey_current_user\\software\\microsoft\\directx\\usergpupreferences"},
      {"{\"" + escaped + "\": {\"" + exe_ + "\": [1, 2, 3]}}", exe_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::ofstream(file, std::ios::trunc | std::ios::binary) << c.stored;
    auto key = registry::Key::create(registry::Hive::current_user, gpu_key_);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string(exe_, "GpuPreference=2;"));
    EXPECT_EQ(read_file(file.string() + ".bad"), c.stored);
    const std::vector<SetAside> told = take_set_aside({file});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(set_aside_notice(told[0]), "registry.json could not be read (the value of \"" + c.what +
                                             "\" cannot be used); it was kept as registry.json.bad and the "
                                             "defaults are in use");
    const ProcessResult py = run_process(
        {{"/usr/bin/python3", "-c",
          "import json,sys\nd=json.load(open(sys.argv[1]))\nk=[v for n,v in d.items() if n.lower()==sys.argv[2].lower()]\n"
          "print(len(k), k[0][sys.argv[3]]['data'], d.get('HKEY_CURRENT_USER\\\\Other', {}).get('keep', {}).get('data'))",
          file.string(), full, exe_}});
    EXPECT_EQ(py.out, std::string("1 GpuPreference=2; ") + (c.stored.find("Other") != std::string::npos ? "me" : "None") + "\n")
        << py.err_tail;
    std::filesystem::remove(file.string() + ".bad");
  }
}

TEST_F(Registry, QueryOfBrokenFileOrValueGivesNothing) {
  auto key = registry::Key::create(registry::Hive::current_user, gpu_key_);
  ASSERT_TRUE(key);
  const auto file = registry::registry_file();
  std::ofstream(file, std::ios::trunc)
      << R"({"HKEY_CURRENT_USER\\)"
      << "SOFTWARE\\\\Microsoft\\\\DirectX\\\\UserGpuPreferences"
      << R"(": {"a": {"type": "REG_SZ", "data": 5}, "b": {"type": "REG_DWORD", "data": -1}, "c": 1}})";
  for (const char* name : {"a", "b", "c"})
    EXPECT_FALSE(key->query(name)) << name;
  std::ofstream(file, std::ios::trunc) << "{broken";
  std::string err;
  EXPECT_FALSE(key->query("a", &err));
  EXPECT_FALSE(err.empty());
}

TEST_F(Registry, CreateFailsWhenTheFolderCannotBeMade) {
  const auto blocker = dir_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  ::setenv("APPDATA", blocker.c_str(), 1);
  std::string err;
  EXPECT_FALSE(registry::Key::create(registry::Hive::current_user, gpu_key_, &err));
  EXPECT_FALSE(err.empty());
}

TEST(RecordedServices, DpiTaskbarAndKeepAwake) {
  EXPECT_FALSE(process_dpi_awareness_enabled());
  EXPECT_TRUE(enable_process_dpi_awareness());
  EXPECT_TRUE(process_dpi_awareness_enabled());

  EXPECT_EQ(app_user_model_id(), "");
  EXPECT_TRUE(set_app_user_model_id("Tavik.QORConvert"));
  EXPECT_EQ(app_user_model_id(), "Tavik.QORConvert");

  EXPECT_EQ(thread_execution_state(), ES_CONTINUOUS);
  EXPECT_EQ(set_thread_execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(thread_execution_state(), 0x80000001u);
  EXPECT_EQ(set_thread_execution_state(ES_CONTINUOUS), 0x80000001u);
  EXPECT_EQ(thread_execution_state(), ES_CONTINUOUS);
}

TEST(DisplayAdapters, LspciMachineReadableOutput) {
  const std::string out =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"12th Gen Core Processor Host Bridge\" -r02 \"Lenovo\" "
      "\"Device 3f4c\"\n"
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"Alder Lake-P GT2 [Iris Xe Graphics]\" "
      "-r0c "
      "-p00 \"Lenovo\" \"Device 3f4c\"\n"
      "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GA107M [GeForce RTX 3050 Mobile]\" -ra1 \"Lenovo\" "
      "\"Device 3f4c\"\n"
      "03:00.0 \"Display controller [0380]\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Navi 24 [Radeon RX "
      "6400]\" -rc7 \"\" \"\"\n"
      "04:00.0 \"VGA compatible controller\" \"broken line\n"
      "\n";
  EXPECT_EQ(parse_lspci_mm(out), (std::vector<std::string>{
                                     "Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]",
                                     "NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]",
                                     "Advanced Micro Devices, Inc. [AMD/ATI] Navi 24 [Radeon RX 6400]",
                                 }));
  EXPECT_TRUE(parse_lspci_mm("").empty());
}

TEST(DisplayAdapters, DrmClassFolder) {
  qor::test::TempDir dir;
  // As in sysfs: each card folder links "device" to its PCI folder, which holds the ids.
  const auto devices = dir / "devices";
  auto pci = [&](const std::string& slot, const char* vendor, const char* device) {
    std::filesystem::create_directories(devices / slot);
    std::ofstream(devices / slot / "vendor") << vendor << "\n";
    std::ofstream(devices / slot / "device") << device << "\n";
    return devices / slot;
  };
  const auto drm = dir / "drm";
  auto card = [&](const std::string& name, const std::filesystem::path& device) {
    std::filesystem::create_directories(drm / name);
    if (!device.empty()) std::filesystem::create_directory_symlink(device, drm / name / "device");
  };
  const auto intel = pci("0000:00:02.0", "0x8086", "0x46a6");
  card("card1", intel);
  card("card10", pci("0000:01:00.0", "0x10de", "0x25a2"));
  card("card2", pci("0000:03:00.0", "0xabcd", "0x0001"));
  card("card7", intel);            // a second node of the same adapter
  card("renderD128", intel);       // render nodes are not cards
  card("card1-eDP-1", {});         // connectors neither
  card("card3", {});               // no device information at all
  card("card4", dir / "missing");  // a dangling link
  EXPECT_EQ(
      drm_adapter_names(drm),
      (std::vector<std::string>{"Intel [8086:46a6]", "Display adapter [abcd:0001]", "NVIDIA [10de:25a2]"}));
  EXPECT_TRUE(drm_adapter_names(dir / "missing").empty());
}

TEST(DisplayAdapters, UsesLspciAndNeverThrows) {
  {
    testing::ScopedProcessRunner fake([](const ProcessSpec& spec) {
      EXPECT_EQ(spec.argv, (std::vector<std::string>{"lspci", "-mm"}));
      EXPECT_EQ(spec.timeout, std::chrono::seconds(5));
      ProcessResult r;
      r.started = true;
      r.exit_code = 0;
      r.out = "01:00.0 \"VGA compatible controller\" \"NVIDIA Corporation\" \"AD102 [GeForce RTX 4090]\"\n";
      return r;
    });
    EXPECT_EQ(display_adapter_names(),
              std::vector<std::string>{"NVIDIA Corporation AD102 [GeForce RTX 4090]"});
  }
  for (bool started : {false, true}) {
    testing::ScopedProcessRunner fake([started](const ProcessSpec&) -> ProcessResult {
      if (started) throw std::runtime_error("anything at all");
      return ProcessResult{};
    });
    std::vector<std::string> names;
    EXPECT_NO_THROW(names = display_adapter_names());
  }
  EXPECT_NO_THROW(display_adapter_names(std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace platform
