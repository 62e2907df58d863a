// Settings in which every member differs from its default, for round trips through the file.
#pragma once

#include <filesystem>

#include "qorconvert/settings_file.h"

namespace qorconvert::test {

// `source` must name an existing folder, as the reader keeps only such a source.
inline ConverterConfig every_member_changed(const std::filesystem::path& source) {
  ConverterConfig c;
  c.source = source.string();
  c.output = "/shows/out/\u00e9";
  c.codec = "ame:0badf00d";
  c.scale = "half";
  c.custom_w = "1280";
  c.custom_h = "720";
  c.dxv_alpha = "alley";
  c.jobs = "6";
  c.dlg_geometry = "800x600+10-10";
  c.audio = "strip";
  c.copy_match = false;
  c.alpha_force = "off";
  c.key_mode = "both";
  c.hap_chunks = "16";
  c.wav_fmt = "keep";
  c.folder_view = true;
  c.ame_watch_in = "/w/in";
  c.ame_watch_out = "/w/out";
  c.ame_alpha_in = "/a/in";
  c.ame_alpha_out = "/a/out";
  c.alpha_route = "off";
  c.ame_jobs = "3";
  c.ame_timeout = "60";
  c.notchlc_decode = "ame";
  c.ame_decode_in = "/d/in";
  c.ame_decode_out = "/d/out";
  c.ame_dxv_in = "/x/in";
  c.ame_dxv_out = "/x/out";
  c.notchlc_no_prores = true;
  c.dxv_no_prores = true;
  c.ame_custom = {{"0badf00d", "Mine \u00e9", "/w", "/o", true, "/ai", "/ao"},
                  {"12345678", "Other", "", "", false, "", ""}};
  return c;
}

}  // namespace qorconvert::test
