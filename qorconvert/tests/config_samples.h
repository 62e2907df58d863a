// Settings in which every member differs from its default, for round trips through the file.
#pragma once

#include <filesystem>

#include "qorconvert/core/records.h"
#include "qorconvert/core/settings_file.h"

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

// Every member of the per-file settings, set to a value of its set.
inline FileOverrides every_override() {
  FileOverrides o;
  o.codec = "ame:custom1";
  o.action = "convert";
  o.dxv_alpha = "ame";
  o.alpha_force = "off";
  o.key_mode = "key";
  o.scale_mode = "original";
  o.custom_w = 640;
  o.custom_h = 360;
  o.fps = "29.97";
  o.trim_start = "00:00:01:05";
  o.trim_end = "4";
  o._fps_hint = 29.97;
  o.speed = 1.5;
  o.mask = std::array<long long, 4>{0, 2, 0, 4};
  o.crop = std::array<long long, 4>{32, 32, 8, 8};
  o.hflip = true;
  o.vflip = true;
  o.rotate = 45.5;
  o.reverse = false;
  o.pingpong = true;
  o.audio = "keep";
  o.out_dir = "/media/elsewhere";
  o.out_stem = "Scene 1: intro";
  o.out_suffix = "_v2";
  o.out_dedup = "_mov";
  o.rotate_fill = "alpha";
  o.has_alpha = true;
  o.hap_chunks = 8;
  o.wav_fmt = "keep";
  o.ame_no_prores = "on";
  o.ame_alpha_route = "off";
  return o;
}

}  // namespace qorconvert::test
