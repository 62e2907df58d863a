#include "qorconvert/engine/batch.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/probe.h"
#include "text/case.h"
#include "text/numbers.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

// Guards every change of a _batch_turn, so a group of files is withdrawn as one step.
std::mutex& turn_mutex() {
  static std::mutex m;
  return m;
}

// Ends the file's turn however its work ends.
struct TurnGuard {
  FileInfo& f;
  ~TurnGuard() { end_turn(f); }
};

}  // namespace

void queue_for_batch(const std::vector<BatchItem>& items) {
  std::lock_guard lock(turn_mutex());
  for (const BatchItem& item : items)
    item.info->_batch_turn.set(BatchTurn::State::free);
}

bool take_turn(FileInfo& f) {
  std::lock_guard lock(turn_mutex());
  if (f._batch_turn.get() == BatchTurn::State::withdrawn) return false;
  f._batch_turn.set(BatchTurn::State::running);
  return true;
}

void end_turn(FileInfo& f) {
  std::lock_guard lock(turn_mutex());
  f._batch_turn.set(BatchTurn::State::ended);
}

bool withdraw_from_batch(const std::vector<FileRef>& infos, bool all_or_none) {
  std::lock_guard lock(turn_mutex());
  auto running = [](const FileRef& f) { return f->_batch_turn.get() == BatchTurn::State::running; };
  if (all_or_none && std::any_of(infos.begin(), infos.end(), running)) return false;
  for (const FileRef& f : infos)
    if (f->_batch_turn.get() == BatchTurn::State::free) f->_batch_turn.set(BatchTurn::State::withdrawn);
  return true;
}

void requeue_in_batch(const std::vector<FileRef>& infos) {
  std::lock_guard lock(turn_mutex());
  for (const FileRef& f : infos)
    if (f->_batch_turn.get() == BatchTurn::State::withdrawn) f->_batch_turn.set(BatchTurn::State::free);
}

void _task(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
           std::string_view dxv_alpha_mode) {
  if (ctx.run.cancelled()) return;
  // A file that left the list or was marked Skip while it waited is not converted.
  if (!take_turn(*item.info)) return;
  const TurnGuard turn{*item.info};
  try {
    _convert_one(ctx, item, codec, dxv_alpha_mode);
  } catch (const std::exception& e) {
    post_file_status(ctx, item.info, STATUS_ERROR, e.what());
  } catch (...) {
    post_file_status(ctx, item.info, STATUS_ERROR, "");
  }
  const std::string nlc = std::exchange(item.info->_nlc_tmp, std::string());
  if (!nlc.empty()) {
    _safe_unlink(fs::path(nlc));
    std::error_code ec;
    const fs::path folder = fs::path(nlc).parent_path();
    if (folder.filename().string().starts_with("qorconv_nlc_")) fs::remove_all(folder, ec);
  }
}

bool _file_uses_ame(const BatchContext& ctx, const BatchItem& item, std::string_view codec,
                    std::string_view dxv_alpha_mode) {
  const FileOverrides& ov = item.ov;
  const std::string fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : std::string(codec);
  const std::string& src_codec = item.info->src_codec;
  if (src_codec == "notchlc" && fcodec != "notchlc" && ctx.settings.notchlc_decode == "ame") return true;
  if (fcodec == "notchlc") return true;
  if (fcodec.starts_with("ame:")) return true;
  if (fcodec != "dxv") return false;
  auto good = [](std::string_view m) { return m == "alley" || m == "hap_alpha" || m == "ame"; };
  std::string mode = "hap_alpha";
  // The file's own choice is held here: a view of value_or's temporary would outlive it in the loop.
  const std::string own_mode = ov.dxv_alpha.value_or("");
  for (std::string_view cand :
       {std::string_view(own_mode), dxv_alpha_mode, std::string_view(ctx.settings.dxv_alpha)})
    if (good(cand)) {
      mode = std::string(cand);
      break;
    }
  if (mode != "ame") return false;
  return _effective_alpha(ctx.settings, *item.info, ov);
}

namespace {

// Runs `work` on every item with at most `workers` threads of `threads`, first come first served. A
// worker that cannot be started leaves its share to the others (and the batch thread's last round).
template <class Work>
void start_pool(std::vector<std::thread>& threads, const std::vector<const BatchItem*>& items, int workers,
                std::shared_ptr<std::atomic<std::size_t>> next, Work work) {
  const int n = std::max(1, std::min<int>(workers, static_cast<int>(items.size())));
  for (int i = 0; i < n; ++i) {
    try {
      threads.emplace_back([&items, next, work] {
        for (std::size_t k; (k = next->fetch_add(1)) < items.size();)
          work(*items[k]);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
}

}  // namespace

void _convert_thread(BatchContext ctx, std::vector<BatchItem> files, std::string codec,
                     std::string dxv_alpha_mode, int jobs) {
  ctx.run.post(ConvertStartMsg{static_cast<long long>(files.size())});
  if (ctx.ame.sweep_leftovers) ctx.ame.sweep_leftovers();
  const int ame_jobs = parse_ame_jobs(ctx.settings.ame_jobs, jobs);
  // A count the caller names holds for every encoder; else each file's is decided as it starts.
  const bool by_file = ctx.settings.encoder_threads <= 0;
  if (by_file) {
    ctx.settings.encoder_threads = core_share(jobs);
    ctx.settings.encoders_at_once = std::max(1, jobs);
  }
  // The caller may give the semaphore, so routes built before the start (Media Encoder) share it.
  EncoderSemaphore own(std::max(1, std::min(jobs, 64)));
  if (!ctx.run.sem) ctx.run.sem = &own;
  std::vector<const BatchItem*> cpu_files, ame_files;
  for (const BatchItem& item : files) {
    bool uses = false;
    try {
      uses = _file_uses_ame(ctx, item, codec, dxv_alpha_mode);
    } catch (...) {
    }
    (uses ? ame_files : cpu_files).push_back(&item);
  }
  // Sources whose records lack their audio codec are read beside the encodes, ahead of their turns.
  std::vector<std::string> unread;
  for (const BatchItem* item : cpu_files) {
    const FileOverrides& ov = item->ov;
    const std::string fcodec = ov.codec && !ov.codec->empty() ? *ov.codec : codec;
    if (!item->info->audio_codec && _may_copy_audio(ctx.settings, item->info->path, &ov, fcodec))
      unread.push_back(item->info->path);
  }
  if (!unread.empty()) {
    ctx.source_audio = std::make_shared<SourceAudioCodecs>(ctx.settings, std::move(unread));
    try {
      ctx.source_audio->start(jobs, ctx.run.cancel);
    } catch (const std::system_error&) {
      // Fewer helpers: a job reads a source no helper has reached itself.
    }
  }
  platform::set_thread_execution_state(platform::ES_CONTINUOUS | platform::ES_SYSTEM_REQUIRED);
  // The encoders of this pool's files share the cores; the Media Encoder pool's run elsewhere.
  std::vector<int> at_once(files.size(), 0);
  for (std::size_t k = 0; by_file && k < cpu_files.size(); ++k)
    at_once[static_cast<std::size_t>(cpu_files[k] - files.data())] = encoders_at_once(jobs, cpu_files.size(), k);
  auto work = [&](const BatchItem& item) {
    const int n = at_once[static_cast<std::size_t>(&item - files.data())];
    if (n == 0) return _task(ctx, item, codec, dxv_alpha_mode);
    BatchContext own = ctx;
    own.settings.encoder_threads = core_share(n);
    own.settings.encoders_at_once = n;
    _task(own, item, codec, dxv_alpha_mode);
  };
  try {
    if (std::max(jobs, ame_jobs) <= 1) {
      for (const BatchItem& item : files)
        work(item);
    } else {
      std::vector<std::thread> threads;
      if (!cpu_files.empty())
        start_pool(threads, cpu_files, std::max(1, jobs), std::make_shared<std::atomic<std::size_t>>(0), work);
      if (!ame_files.empty())
        start_pool(threads, ame_files, std::max(1, ame_jobs), std::make_shared<std::atomic<std::size_t>>(0), work);
      for (std::thread& t : threads)
        t.join();
    }
    // A file that no worker came to has its turn here (no worker could be started, or a Skip was
    // taken back after its turn had passed): the batch ends once every file has had one.
    for (const BatchItem& item : files)
      if (!ctx.run.cancelled() && item.info->_batch_turn.get() == BatchTurn::State::free) work(item);
  } catch (...) {
  }
  platform::set_thread_execution_state(platform::ES_CONTINUOUS);
  ctx.source_audio.reset();
  ctx.run.sem = nullptr;
  ctx.run.post(ConvertDoneMsg{});
}

fs::path _copy_only_dest(const fs::path& conversion_out, const fs::path& src) {
  if (conversion_out.filename().empty()) return conversion_out;
  fs::path out = conversion_out;
  out.replace_extension(src.extension());
  return out;
}

void _copy_only_thread(const BatchContext& ctx, const std::vector<BatchItem>& files) {
  ctx.run.post(ConvertStartMsg{static_cast<long long>(files.size())});
  // Two files of one run with one destination would overwrite each other: the later one is refused.
  std::set<std::string> claimed;
  for (const BatchItem& item : files) {
    if (ctx.run.cancelled()) break;
    const FileRef& info = item.info;
    if (!take_turn(*info)) continue;
    const TurnGuard turn{*info};
    try {
      const fs::path& dst = item.out_path;
      if (dst.empty()) throw std::runtime_error("No output path for this file");
      if (!claimed.insert(text::lower(_norm_path(dst))).second)
        throw std::runtime_error("Another file of this run is copied to " + dst.string());
      fs::create_directories(dst.parent_path());
      post_file_status(ctx, info, STATUS_CONVERTING, "→ copying…  " + info->rel_path);
      _copy_with_progress(ctx.run, info->path, dst, info);
      info->dxv_copied = true;
      post_file_done(ctx, info, "  (copied — no convert)", dst);
    } catch (const std::exception& e) {
      post_file_status(ctx, info, STATUS_ERROR, e.what());
    }
  }
  ctx.run.post(ConvertDoneMsg{});
}

// ---- Batch start ----

// A count beyond 64 bits is still a count: it clamps as any large one does.
int parse_jobs(std::string_view t) {
  const std::optional<long long> n = text::parse_int_saturated(t);
  if (!n) return 2;
  return static_cast<int>(std::clamp(*n, 1LL, 8LL));
}

int parse_ame_jobs(std::string_view t, int jobs) {
  const std::optional<long long> n = text::parse_int_saturated(t);
  if (!n) return jobs;
  return static_cast<int>(std::clamp(*n, 1LL, 512LL));
}

SelectionSplit split_selection(const std::vector<FileRef>& sel, const std::function<bool(const FileInfo&)>& has_output) {
  SelectionSplit out;
  for (const FileRef& f : sel) {
    if (f->status == STATUS_DONE || f->status == STATUS_SKIPPED) {
      out.already.push_back(f);
    } else if (f->status == STATUS_PENDING || f->status == STATUS_ERROR) {
      (has_output && has_output(*f) ? out.already : out.pending).push_back(f);
    }
  }
  return out;
}

std::string reconvert_question(std::size_t already, std::size_t selected, bool selection) {
  return std::to_string(already) + " of the " + std::to_string(selected) + (selection ? " selected" : "") +
         " file(s) already have output.\n\nConvert those again as well?";
}

std::string clash_question(const std::vector<std::string>& clashes) {
  std::string t = "These files would end up as the same output file:\n\n";
  for (std::size_t i = 0; i < clashes.size() && i < 6; ++i)
    t += clashes[i] + "\n";
  if (clashes.size() > 6) t += "…and " + std::to_string(clashes.size() - 6) + " more\n";
  return t +
         "\nGive them unique names automatically and continue?\n"
         "(No = stop, so you can set a name, suffix or folder yourself)";
}

std::string renamed_line(const std::vector<std::pair<std::string, std::string>>& changed) {
  std::string names;
  for (std::size_t i = 0; i < changed.size() && i < 3; ++i)
    names += (i ? ", " : "") + changed[i].second;
  if (changed.size() > 3) names += " …";
  return "Renamed " + std::to_string(changed.size()) + " file(s): " + names;
}

// ---- Clashes ----

namespace {

std::string source_ext(const FileInfo& f) {
  return text::lower(fs::path(f.path).extension().string());
}

std::optional<std::string> key_of(const OutPathFn& out_path, const FileInfo& f) {
  try {
    return text::lower(out_path(f).string());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> _auto_resolve_clashes(
    const std::vector<FileRef>& files, bool inherent_only, const OutPathFn& out_path,
    const LockedFn& is_locked, const std::function<void(const FileRef&)>& repaint) {
  std::set<const FileInfo*> locked;
  for (const FileRef& f : files) {
    bool l = false;
    try {
      l = is_locked && is_locked(*f);
    } catch (...) {
    }
    if (l) locked.insert(f.get());
  }
  // The tails before this run, so that a file whose tail goes (or changes) gets its row repainted
  // too: its conflict mark would otherwise stay after the clash is gone.
  std::map<const FileInfo*, std::optional<std::string>> before;
  for (const FileRef& f : files) {
    if (locked.count(f.get())) continue;
    before.emplace(f.get(), f->overrides.out_dedup);
    f->overrides.out_dedup.reset();
  }
  std::set<const FileInfo*> repainted;
  std::vector<FileRef> order = files;
  auto claim = [&](const FileRef& f) {
    return std::make_tuple(locked.count(f.get()) ? 0 : 1, IMAGE_EXTENSIONS.count(source_ext(*f)) ? 0 : 1,
                           text::lower(f->rel_path));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const FileRef& a, const FileRef& b) { return claim(a) < claim(b); });
  std::map<std::string, const FileInfo*> seen;
  std::vector<std::pair<std::string, std::string>> changed;
  for (const FileRef& f : order) {
    const std::optional<std::string> key = key_of(out_path, *f);
    if (!key) continue;
    auto holder = seen.find(*key);
    if (holder == seen.end()) {
      seen.emplace(*key, f.get());
      continue;
    }
    if (locked.count(f.get())) continue;
    if (inherent_only && source_ext(*holder->second) == source_ext(*f)) continue;
    std::string ext = source_ext(*f);
    ext.erase(0, ext.find_first_not_of('.'));
    std::vector<std::string> tails = {"_" + ext};
    for (int i = 2; i <= 99; ++i)
      tails.push_back("_" + std::to_string(i));
    for (const std::string& tail : tails) {
      f->overrides.out_dedup = tail;
      const fs::path p = out_path(*f);
      const std::string k = text::lower(p.string());
      if (seen.count(k)) continue;
      seen.emplace(k, f.get());
      changed.emplace_back(f->rel_path, p.filename().string());
      break;
    }
    if (repaint) repaint(f);
    repainted.insert(f.get());
  }
  if (repaint)
    for (const FileRef& f : files)
      if (const auto it = before.find(f.get());
          it != before.end() && !repainted.count(f.get()) && it->second != f->overrides.out_dedup) {
        repainted.insert(f.get());
        repaint(f);
      }
  return changed;
}

std::vector<std::string> _find_output_clashes(const std::vector<FileRef>& files, const OutPathFn& out_path) {
  std::map<std::string, std::string> first;
  std::vector<std::string> clashes;
  for (const FileRef& f : files) {
    const std::optional<std::string> key = key_of(out_path, *f);
    if (!key) continue;
    auto [it, fresh] = first.emplace(*key, f->rel_path);
    if (!fresh) clashes.push_back(it->second + "  +  " + f->rel_path);
  }
  return clashes;
}

}  // namespace qorconvert
