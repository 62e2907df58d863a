// The application object's side of the Media Encoder pipeline: snapshots of the settings for the
// workers, the batch's routes, and the manual clean of the watch folders with its dialogs.
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/engine/ame_pipeline.h"
#include "qorconvert/window/app.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

AmeSettings RaraViduzevApp::_ame_settings() const {
  AmeSettings s;
  s.watch_in = ame_watch_in_var.get();
  s.watch_out = ame_watch_out_var.get();
  s.alpha_in = ame_alpha_in_var.get();
  s.alpha_out = ame_alpha_out_var.get();
  s.decode_in = ame_decode_in_var.get();
  s.decode_out = ame_decode_out_var.get();
  s.dxv_in = ame_dxv_in_var.get();
  s.dxv_out = ame_dxv_out_var.get();
  try {
    s.alpha_route = alpha_route_var.get();
  } catch (const std::exception&) {
    s.alpha_route = "on";  // unreadable counts as routing on
  }
  s.timeout = ame_timeout_var.get();
  s.notchlc_no_prores = notchlc_no_prores_var.get_bool();
  s.dxv_no_prores = dxv_no_prores_var.get_bool();
  s.custom = ame_custom;
  return s;
}

AmeRoutes RaraViduzevApp::_ame_routes(const RunContext& run, const ConvertSettings& convert) const {
  auto env = std::make_shared<AmeJobEnv>();
  env->run = run;
  env->settings = _ame_settings();
  env->convert = convert;
  return make_ame_routes(std::move(env));
}

std::optional<CustomAmeCodec> RaraViduzevApp::_ame_custom_by_id(std::string_view cid) const {
  for (const CustomAmeCodec& c : ame_custom)
    if (c.id == cid) return c;
  return std::nullopt;
}

void RaraViduzevApp::_clean_ame_folders_now(const std::string& parent) {
  const std::string title = "Clean AME folders";
  auto box = [&](const std::string& icon, const std::string& type, const std::string& message) {
    std::vector<tk::Obj> words = {"tk_messageBox", "-icon", icon,       "-type", type,
                                  "-title",        title,   "-message", message};
    if (!parent.empty()) words.insert(words.begin() + 1, {"-parent", parent});
    return root.call(words);
  };
  if (converting) {
    box("info", "ok", "Not while a conversion is running.");
    return;
  }
  _save_config();
  // The converter's own source and output folders are spared like Media Encoder's output folders.
  std::vector<fs::path> keep;
  for (const tk::Var* v : {&source_var, &output_var}) {
    const std::string t(text::strip(v->get()));
    if (!t.empty()) keep.emplace_back(t);
  }
  const AmeCleanPlan plan = plan_ame_clean(_ame_settings(), _AME_OUTPUT_NAMES, keep);
  if (plan.folders.empty()) {
    box("info", "ok", "No folders to clean.");
    return;
  }
  if (box("question", "yesno", ame_clean_question(plan.folders)) != "yes") return;
  const long long removed = run_ame_clean(plan);
  box("info", "ok", ame_clean_done_text(removed, plan.folders.size()));
}

}  // namespace qorconvert
