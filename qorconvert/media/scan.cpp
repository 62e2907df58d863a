/*
 * Walks a source folder, pairs what it finds with the stored record, probes the files on a small
 * pool of threads and posts messages as results come in. scan_folder drives the rest: plan_scan
 * runs to its end first, so the total is known before any probe starts, and run_probe_pool then
 * calls probe_file on its threads while the calling thread collects. The pool's threads only read
 * the plan, so they need no lock on it. Finished records pass through one locked queue, and the
 * closing messages are posted after the pool has been joined.
 */
#include "qorconvert/media/scan.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "qorconvert/core/definitions.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/media/record_files.h"
#include "text/case.h"

namespace qorconvert {

namespace fs = std::filesystem;

bool is_media_name(const fs::path& name) {
  return ALL_EXTENSIONS.count(text::lower(name_suffix(name.filename().string()))) > 0;
}

std::vector<fs::path> list_media(const fs::path& src) {
  std::vector<fs::path> out;
  std::vector<fs::path> pending{src};
  while (!pending.empty()) {
    // The path is moved out before pop_back destroys the element it stood in.
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // A folder that cannot be opened sets `ec`, so the loop is not entered. An error while
    // stepping ends this folder's listing but keeps the files already added.
    fs::directory_iterator it(dir, ec), end;
    std::vector<fs::path> subdirs;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // symlink_status does not follow links, so a link to a folder is no directory here and is
      // not queued for the walk.
      const fs::file_status link = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(link)) {
        subdirs.push_back(it->path());
        continue;
      }
      if (!is_media_name(it->path())) continue;
      // A link counts by what it points to: a file is listed, a folder is neither listed nor entered.
      if (fs::is_symlink(link) && fs::is_directory(it->path(), sec)) continue;
      out.push_back(it->path());
    }
    // Depth first, in listing order, as a walk from the top gives them.
    for (auto r = subdirs.rbegin(); r != subdirs.rend(); ++r)
      pending.push_back(*r);
  }
  return out;
}

fs::path provisional_output(const std::string& rel, const ManifestEntry& entry, const fs::path& output_root) {
  if (!entry.output.empty()) {
    const fs::path out(entry.output);
    return out.is_absolute() ? out : output_root / out;
  }
  // With no recorded output, "a/b/clip.mp4" becomes output_root/a/b/clip.mov: the source's folders
  // are kept below the output root and the suffix is replaced.
  const fs::path r(rel);
  fs::path p = output_root;
  for (const fs::path& part : r.parent_path())
    p /= part;
  return p / (name_stem(r.filename().string()) + ".mov");
}

ScanPlan plan_scan(const fs::path& src, const fs::path& output_root) {
  ScanPlan plan;
  const std::vector<fs::path> found = list_media(src);
  OutputManifest manifest = read_scanned_manifest(src);
  // Unread, the record is passed over and kept as it is (no save writes over it): the user is told.
  if (manifest.state == OutputManifest::State::unreadable && !manifest.reason.empty())
    plan.record_notice = unread_record_notice(manifest_path(src), manifest.reason);
  // Each listed file looks its entry up by key, so that a folder of many files with as many entries
  // is one pass over each.
  const RecordFiles entries(std::move(manifest.files));
  for (const fs::path& file : found) {
    const std::string rel = file.lexically_relative(src).string();
    const std::string key = _manifest_key(rel);
    ManifestEntry entry;
    // A file without a stored entry goes on with the default one: not removed, no output recorded.
    if (const ManifestJson* stored = entries.find(key)) entry = parse_entry(*stored);
    if (entry.removed) {
      plan.removed[key] = rel;
      continue;
    }
    fs::path prov = provisional_output(rel, entry, output_root);
    // `prov` is worked out before this line because `entry`, which it reads, is moved away here.
    plan.items.push_back({file, rel, std::move(prov), std::move(entry)});
  }
  return plan;
}

namespace {

// The part of a record that needs no probe, shared by probe_file and scan_error_record, so that a
// failed file still shows its paths and overrides.
FileRef scan_record(const ScanItem& item) {
  auto f = std::make_shared<FileInfo>();
  f->path = item.file.string();
  f->rel_path = item.rel;
  f->output_path = item.provisional.string();
  f->overrides = item.entry.overrides;
  f->_recorded_out = item.entry.output;
  f->_recorded_codec = item.entry.codec;
  f->_recorded_short = item.entry.short_mark;
  if (!item.entry.key_output.empty()) f->key_output = item.entry.key_output;
  return f;
}

}  // namespace

void apply_probe(FileInfo& info, const ProbeResult& r) {
  info.has_alpha = r.has_alpha;
  info.src_codec = r.codec;
  info.duration = r.duration;
  info.has_audio = r.has_audio;
  info.width = r.width;
  info.height = r.height;
  info.rotation = r.rotation;
  info.mirrored = r.mirrored;
  info.audio_codec = r.audio_codec;
  info.frame_rate = r.frame_rate;
  // What the probe says of the picture counts only when it read the file (it then names the
  // sound too, "" for none); the failure value says nothing.
  info.video_decoder.reset();
  info.rgb.reset();
  info.pix_fmt.reset();
  info.grey_key = r.grey_key;
  if (r.audio_codec) {
    info.video_decoder = r.video_decoder;
    info.rgb = r.rgb;
    info.pix_fmt = r.pix_fmt;
  }
}

long long source_size(const fs::path& file) {
  if (is_special_file(file)) throw std::runtime_error(std::string(NOT_A_REGULAR_FILE));
  return static_cast<long long>(fs::file_size(file));  // throws when the file is gone
}

FileRef probe_file(const ScanItem& item, const Prober& probe, const ShortCheck& still_short) {
  const ProbeResult r = probe(item.file);
  FileRef f = scan_record(item);
  std::error_code ec;
  // With an error code, a check that fails gives false, so the file counts as Pending instead of
  // ending the probe.
  const bool out_exists = fs::exists(item.provisional, ec);
  f->status = std::string(out_exists ? STATUS_SKIPPED : STATUS_PENDING);
  // A skip stored in the record holds whether or not the output exists, and it keeps the check for
  // a short output below from being asked.
  if (item.entry.skipped) {
    f->status = std::string(STATUS_SKIPPED);
    f->_user_skipped = true;
  }
  // A throw from here is caught in run_probe_pool, and scan_folder turns its text into an error
  // record.
  f->size = source_size(item.file);
  apply_probe(*f, r);
  // `still_short` is tested before it is called, since calling an empty std::function throws. It
  // is asked last, when apply_probe has filled the record it receives.
  if (out_exists && !f->_user_skipped && !f->_recorded_short.empty() && still_short && !still_short(*f)) {
    f->status = std::string(STATUS_PENDING);
    f->_force = true;
  }
  return f;
}

FileRef scan_error_record(const ScanItem& item, const std::string& what) {
  FileRef f = scan_record(item);
  f->status = std::string(STATUS_ERROR);
  f->file_status = what;
  return f;
}

void run_probe_pool(std::size_t count, int threads, const std::function<FileRef(std::size_t)>& make,
                    const std::function<void(std::size_t, FileRef, const std::string&)>& collect) {
  struct Done {
    std::size_t index;
    FileRef rec;
    std::string error;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Done> done;  // guarded by m
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // fetch_add hands each index to one thread. With 3 files and 3 threads the indexes 0, 1 and 2
    // are worked on, and the draws of 3, 4 and 5 end the threads.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      Done d{i, nullptr, {}};
      // An exception that left a thread's function would end the program, so it is caught here and
      // travels to the caller as text.
      try {
        d.rec = make(i);
      } catch (const std::exception& e) {
        d.error = e.what();
      } catch (...) {
        d.error = "unknown error";
      }
      {
        std::lock_guard lock(m);
        done.push_back(std::move(d));
      }
      cv.notify_one();
    }
  };
  std::vector<std::thread> pool;
  // No more threads than files: a count of 0 starts none and skips the loop below. A `threads`
  // below 1 counts as 1.
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads)));
  for (std::size_t t = 0; t < n; ++t)
    pool.emplace_back(work);
  // Each index puts one result in the queue, also when `make` threw, so waiting for `count`
  // results neither hangs nor leaves one behind.
  for (std::size_t handled = 0; handled < count; ++handled) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !done.empty(); });
    Done d = std::move(done.front());
    done.pop_front();
    // Released before `collect`, so that the workers can queue results while the caller handles
    // this one.
    lock.unlock();
    collect(d.index, std::move(d.rec), d.error);
  }
  for (std::thread& t : pool)
    t.join();
}

void scan_folder(const fs::path& src, const fs::path& output_root, const Prober& probe,
                 const MessageSink& post, const ShortCheck& still_short) {
  ScanPlan plan;
  try {
    plan = plan_scan(src, output_root);
  } catch (const std::exception&) {
    // A failed plan is an empty one: the total is 0, nothing is probed, and the two closing
    // messages still go out.
    plan = {};
  }
  const long long total = static_cast<long long>(plan.items.size());
  long long done = 0;
  run_probe_pool(
      plan.items.size(), PROBE_WORKERS, [&](std::size_t i) { return probe_file(plan.items[i], probe, still_short); },
      [&](std::size_t i, FileRef rec, const std::string& error) {
        // No record means that the probe threw: the file is still posted, as an error, so `done`
        // reaches `total`.
        if (!rec) rec = scan_error_record(plan.items[i], error);
        ++done;
        post(AddFileMsg{rec});
        post(ScanProgressMsg{done, total});
      });
  post(ScanRemovedMsg{plan.removed});
  post(ScanDoneMsg{plan.record_notice});
}

}  // namespace qorconvert
