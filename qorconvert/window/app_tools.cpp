// The companion tools launcher and the export and import of all settings.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/tools_launcher.h"
#include "qorgenerator/generator_tool.h"
#include "qorpixelmap/pixelmap_tool.h"
#include "qorsync/sync_tool.h"
#include "text/json.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// What the generator asks of the converter: its encoder and the texts of its two folder fields.
qorgenerator::GeneratorHost converter_generator_host(RaraViduzevApp& app) {
  return {app.ffmpeg_path.value_or(""),
          [&app]() -> std::optional<std::string> { return app.source_var.get(); },
          [&app]() -> std::optional<std::string> { return app.output_var.get(); }};
}

// What the pixel map asks of the converter: video export runs the converter's own encoder and
// commands, and Auto-Export starts from its SOURCE field.
qorpixelmap::PixelmapHost converter_pixelmap_host(RaraViduzevApp& app) {
  auto host = std::make_shared<qorpixelmap::ExportHost>();
  host->ffmpeg_path = [&app] { return app.ffmpeg_path.value_or(""); };
  host->source_text = [&app] { return app.source_var.get(); };
  host->build_cmd = [&app](const fs::path& src, const fs::path& dst, const std::string& codec, bool has_alpha,
                           const std::map<std::string, std::string>& overrides) {
    FileOverrides ov;
    if (auto it = overrides.find("scale_mode"); it != overrides.end()) ov.scale_mode = it->second;
    if (auto it = overrides.find("audio"); it != overrides.end()) ov.audio = it->second;
    // The tool hands over the PNG it has just drawn: RGB pixels, so nothing needs asking of ffprobe
    // here on the UI thread.
    SourceFacts facts;
    facts.audio_codec = "";
    facts.rgb = true;
    return _build_cmd(app._convert_settings(), src, dst, codec, has_alpha, &ov, std::nullopt, 0.0, false,
                      facts);
  };
  return {std::move(host)};
}

std::map<std::string, CompanionTool, std::less<>>& tools() {
  static std::map<std::string, CompanionTool, std::less<>> t = [] {
    std::map<std::string, CompanionTool, std::less<>> m;
    const std::string beside = "The tool is part of QOR Convert; reinstall QOR Convert if it is missing.";
    m["sync"] = CompanionTool{"QOR Sync", beside, [](RaraViduzevApp&) {},
                              [](RaraViduzevApp& app) {
                                std::string prefill;
                                try {
                                  prefill = std::string(text::strip(app.output_var.get()));
                                } catch (const std::exception&) {
                                  prefill.clear();
                                }
                                return qorsync::open_window(app.root, std::string("."),
                                                            qorsync::SyncHost{std::move(prefill)});
                              },
                              [](RaraViduzevApp& app, const std::string& win) {
                                qorsync::close_window(app.root, win);
                              }};
    m["pixelmap"] = CompanionTool{
        "QOR Pixelmap",
        "The tool is part of QOR Convert and needs the raster image library (the Cairo and PNG libraries) "
        "installed.",
        [](RaraViduzevApp&) {},
        [](RaraViduzevApp& app) {
          return qorpixelmap::open_window(app.root, std::string("."), converter_pixelmap_host(app));
        },
        [](RaraViduzevApp& app, const std::string& win) { qorpixelmap::close_window(app.root, win); }};
    m["generator"] = CompanionTool{
        "QOR Generator", beside, [](RaraViduzevApp&) {},
        [](RaraViduzevApp& app) {
          return qorgenerator::open_window(app.root, std::string("."), converter_generator_host(app));
        },
        [](RaraViduzevApp& app, const std::string& win) { qorgenerator::close_window(app.root, win); }};
    return m;
  }();
  return t;
}

}  // namespace

CompanionTool& companion_tool(std::string_view which) {
  return tools().find(which)->second;
}

bool RaraViduzevApp::_window_alive(const std::optional<std::string>& win) {
  if (!win) return false;
  try {
    return root.call({"winfo", "exists", *win}) == "1";
  } catch (const std::exception&) {
    return false;
  }
}

void RaraViduzevApp::_open_tool(std::string_view which, std::optional<std::string>& remembered) {
  CompanionTool& tool = companion_tool(which);
  if (_window_alive(remembered)) {
    try {
      root.call({"wm", "deiconify", *remembered});
      root.call({"raise", *remembered});
      root.call({"focus", "-force", *remembered});
      return;
    } catch (const std::exception&) {
      // Forgotten, and a new window opens below.
    }
  }
  remembered.reset();
  if (!tool.loaded) {
    try {
      if (tool.load) tool.load(*this);
      tool.loaded = true;
    } catch (const std::exception& e) {
      root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", tool.title, "-message",
                 "Could not load " + tool.title + ":\n" + e.what() + "\n\n" + tool.advice});
      return;
    }
  }
  std::vector<std::string> before;
  try {
    before = root.call_list({"winfo", "children", "."});
  } catch (const std::exception&) {
  }
  try {
    remembered = tool.open(*this);
  } catch (const std::exception& e) {
    // A window the tool had begun before it failed goes now, before the box's event loop can reach
    // widgets whose owner is gone.
    try {
      for (const std::string& w : root.call_list({"winfo", "children", "."}))
        if (std::find(before.begin(), before.end(), w) == before.end() &&
            root.call({"winfo", "toplevel", w}) == w)
          root.call({"destroy", w});
    } catch (const std::exception&) {
    }
    std::cerr << "QOR Convert: " << tool.title << " could not open: " << e.what() << std::endl;
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", tool.title, "-message",
               std::string("Could not open:\n") + e.what()});
  }
}

void RaraViduzevApp::_open_sync() {
  _open_tool("sync", _sync_win);
}
void RaraViduzevApp::_open_pixelmap() {
  _open_tool("pixelmap", _pixelmap_win);
}
void RaraViduzevApp::_open_generator() {
  _open_tool("generator", _generator_win);
}

void RaraViduzevApp::_close_tools() {
  for (auto [which, win] : {std::pair{"sync", &_sync_win}, std::pair{"pixelmap", &_pixelmap_win},
                            std::pair{"generator", &_generator_win}}) {
    if (!_window_alive(*win)) continue;
    try {
      CompanionTool& tool = companion_tool(which);
      if (tool.close) tool.close(*this, **win);
    } catch (const std::exception&) {
      // The window goes with the converter's all the same.
    }
  }
}

// ---- Settings export and import ------------------------------------------------------------------

void RaraViduzevApp::_export_settings() {
  // An export of a file that does not hold the settings in use would say they were all saved.
  std::string save_error;
  if (!_write_config(save_error)) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Export failed", "-message",
               platform::save_failure_notice(CONFIG_FILE(), save_error)});
    return;
  }
  // "All files" is "*": the dialogs match by glob here, and "*.*" would hide names without a dot.
  const std::string dest =
      root.call({"tk_getSaveFile", "-title", "Export QOR Convert settings", "-defaultextension", ".json",
                 "-initialfile", "qorconvert-settings-" + date_stamp(std::time(nullptr)) + ".json",
                 "-filetypes",
                 tk::Obj::list({tk::Obj::list({"QOR Convert settings", "*.json"}),
                                tk::Obj::list({"All files", "*"})})});
  if (dest.empty()) return;
  std::string error;
  std::error_code ec;
  if (fs::exists(dest, ec) && fs::equivalent(dest, CONFIG_FILE(), ec)) {
    error = "That is the settings file itself: choose another file to export to.";
  } else if (const std::optional<std::string> bytes =
                 platform::read_user_file(CONFIG_FILE(), platform::kSettingsFileLimit, &error)) {
    error = platform::replace_picked_file(dest, *bytes, &error) ? std::string()
                                                                 : platform::save_failure_notice(dest, error);
  }
  if (!error.empty()) {
    root.call(
        {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Export failed", "-message", error});
    return;
  }
  root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Settings exported", "-message",
             "All settings were saved to:\n" + dest});
}

std::optional<std::string> RaraViduzevApp::_read_settings_import(const std::string& path,
                                                                 std::string* text_out) {
  std::string error;
  // Checked before it is read: a pipe, a device or a huge file picked here would hold the window.
  const std::optional<std::string> bytes = platform::read_user_file(path, platform::kSettingsFileLimit, &error);
  if (!bytes) return error;
  // A byte-order mark is refused rather than skipped: the settings file never has one.
  const std::optional<nlohmann::ordered_json> parsed = text::json_loads(*bytes, &error);
  if (!parsed) return error;
  if (!parsed->is_object()) return std::string("Not a QOR Convert settings file.");
  // Values the settings reader would refuse (wrong kinds, codecs it does not know, watch folders it
  // cannot use) are refused here, before anything is replaced.
  const std::optional<ConfigReadResult> read = read_config_text(*bytes, current_config());
  if (!read) return std::string("Not a QOR Convert settings file.");
  if (read->suspect) return std::string("It holds settings QOR Convert cannot use.");
  // Watch folders are emptied by "Clean folders now": one that is a root, the home folder or the
  // settings folder (or holds one of them) is refused here as the settings window refuses it.
  const ConverterConfig& c = read->config;
  std::vector<std::string> watch = {c.ame_watch_in, c.ame_alpha_in, c.ame_decode_in, c.ame_dxv_in};
  for (const CustomAmeCodec& t : c.ame_custom) {
    watch.push_back(t.in);
    watch.push_back(t.alpha_in);
  }
  for (const std::string& w : watch) {
    const std::string f(text::strip(w));
    if (!f.empty() && (!fs::path(f).is_absolute() || off_limits_folder(f)))
      return "The watch folder \u201c" + f +
             "\u201d cannot be used: it is not a full path or it is a protected folder.";
  }
  *text_out = text::json_dumps(*parsed, text::JsonFormat::indented(2, true));
  return std::nullopt;
}

void RaraViduzevApp::_import_settings(std::optional<std::string> win) {
  const std::string path = root.call({"tk_getOpenFile", "-title", "Import QOR Convert settings", "-filetypes",
                                      tk::Obj::list({tk::Obj::list({"QOR Convert settings", "*.json"}),
                                                     tk::Obj::list({"All files", "*"})})});
  if (path.empty()) return;
  std::string text;
  if (const std::optional<std::string> why = _read_settings_import(path, &text)) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Import failed", "-message",
               "Could not read that settings file:\n" + *why});
    return;
  }
  if (root.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "Import settings",
                 "-message", "Replace your current settings with the ones in:\n" + path}) != "yes")
    return;
  std::string error;
  if (!_write_config_text(text, error)) {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Import failed", "-message",
               platform::save_failure_notice(CONFIG_FILE(), error)});
    return;
  }
  try {
    _load_config();
    try {
      _update_codec_btn();
      _on_codec_change();
    } catch (const std::exception&) {
    }
    try {
      if (_ame_custom_holder && _window_alive(_ame_custom_holder)) _render_custom_ame(*_ame_custom_holder);
    } catch (const std::exception&) {
    }
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Settings imported", "-message",
               "Your settings were replaced successfully."});
  } catch (const std::exception& e) {
    root.call(
        {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Import failed", "-message", e.what()});
    return;
  }
  if (win) {
    try {
      root.call({"destroy", *win});
    } catch (const std::exception&) {
    }
  }
}

}  // namespace qorconvert
