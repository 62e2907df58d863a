#include "qorconvert/window/startup.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/single_instance.h"
#include "qorconvert/window/window_system.h"
#include "text/case.h"
#include "tk/tk.h"

namespace qorconvert {

namespace fs = std::filesystem;

std::vector<std::string> argv_files(int argc, const char* const* argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] ? argv[i] : "";
    if (!a.starts_with("-")) files.emplace_back(a);
  }
  return files;
}

std::string iso_timestamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%06ld", frac);
    out += f;
  }
  return out;
}

std::string crash_log_text(std::string_view timestamp, std::string_view report) {
  return std::string(timestamp) + "\n\n" + std::string(report);
}

std::string crash_box_text(std::string_view report, const fs::path& log_path) {
  const char* ws = " \t\n\r\v\f";
  const auto e = report.find_last_not_of(ws);
  std::string_view trimmed = e == std::string_view::npos ? std::string_view{} : report.substr(0, e + 1);
  const auto nl = trimmed.find_last_of('\n');
  std::string_view last = nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1);
  const auto b = last.find_first_not_of(ws);
  last = b == std::string_view::npos ? std::string_view{} : last.substr(b);
  return std::string(last) + "\n\nFull details:\n" + log_path.string();
}

std::string error_report(const std::exception& e, std::string_view step) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  const std::string kind = status == 0 && demangled ? demangled.get() : mangled;
  std::string report =
      "Error report (most recent step last):\n  QOR Convert start-up\n  " + std::string(step) + "\n";
  if (const auto* tcl = dynamic_cast<const tk::Error*>(&e); tcl && !tcl->error_info().empty()) {
    for (std::string_view rest = tcl->error_info(); !rest.empty();) {
      const auto nl = rest.find('\n');
      report += "    " + std::string(rest.substr(0, nl)) + "\n";
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
  }
  // The last line names the error, whatever the message holds: line breaks inside it are folded.
  std::string message = e.what();
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  report += kind + ": " + message;
  return report;
}

void crash_path(const std::string& report, const fs::path& config_dir) {
  const fs::path log = config_dir / "qorconvert_crash.log";
  try {
    platform::atomic_write_file(
        log, crash_log_text(iso_timestamp(std::chrono::system_clock::now()), report) + "\n");
  } catch (const std::exception&) {
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  try {
    tk::Interp box;
    box.call({"wm", "withdraw", "."});
    box.call({"tk_messageBox", "-icon", "error", "-title", "QOR Convert crashed", "-message",
              crash_box_text(report, log)});
  } catch (const std::exception&) {
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
}

void prefer_high_performance_gpu_for(const fs::path& exe) {
  if (exe.empty()) return;
  // An ASCII name is lowered without the Unicode tables, which would otherwise be paged in at every
  // start for this one question.
  const std::string name = exe.filename().string();
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string low = name;
  if (ascii) {
    std::transform(low.begin(), low.end(), low.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  } else {
    low = text::lower(name);
  }
  if (low.starts_with("python")) return;
  try {
    std::optional<platform::registry::Key> key = platform::registry::Key::create(
        platform::registry::Hive::current_user, "SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences");
    if (!key) return;
    const std::string name = exe.lexically_normal().string();
    const std::optional<platform::registry::Value> current = key->query(name);
    const std::string* text = current ? std::get_if<std::string>(&*current) : nullptr;
    if (!text || *text != "GpuPreference=2;") key->set_string(name, "GpuPreference=2;");
    key->close();
  } catch (const std::exception&) {
  }
}

void _prefer_high_performance_gpu() {
  prefer_high_performance_gpu_for(platform::executable_path());
}

namespace {

// A windowed program may start without standard streams; give them the null device so that writing
// to standard error never fails.
void ensure_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int run_main(int argc, const char* const* argv, const AppComposer& compose) {
  ensure_std_streams();
  std::string error;
  if (!create_config_dir(&error)) {
    std::fprintf(stderr, "QOR Convert: cannot create the settings folder %s: %s\n", CONFIG_DIR().c_str(),
                 error.c_str());
    return 1;
  }
  const char* step = "reading the command line";
  std::unique_ptr<tk::Interp> interp;
  std::unique_ptr<RaraViduzevApp> app;
  try {
    // Absolute from the start, as a hand-off makes them, so "./a.mp4" now and "a.mp4" handed over
    // later are the same file of the list.
    std::error_code cwd_error;
    const fs::path cwd = fs::current_path(cwd_error);
    const std::vector<std::string> files =
        cwd_error ? argv_files(argc, argv) : absolute_paths(argv_files(argc, argv), cwd);
    step = "claiming the single-instance port";
    const int port = si_port();
    const int srv = _si_bind(port);
    if (srv < 0) {
      step = "handing the paths to the running instance";
      if (_si_handoff(files, port)) return 0;
    }
    // The listener answers from the moment the port is ours: a second start gives the hand-off 1.5 s
    // for its answer, and a first start on a busy machine can take longer than that to build its
    // window; answered only then, the second start would open a window of its own. What is handed
    // over meanwhile waits in the inbox until the application stands.
    std::shared_ptr<HandoffInbox> inbox;
    if (srv >= 0) inbox = _si_listen(srv);
    step = "preparing the process";
    enable_hidpi();
    platform::set_app_user_model_id("Tavik.QORConvert");
    _prefer_high_performance_gpu();
    step = "creating the main window";
    platform::remove_retired_cache_files();
    tk::InterpOptions options;
    options.class_name = "QORConvert";
    interp = std::make_unique<tk::Interp>(options);
    // Asked of this interpreter, so that no bare one is made for the question; the extension itself
    // is loaded once the window is drawn.
    DND_AVAILABLE(*interp);
    apply_hidpi(*interp);
    step = "building the application";
    app = std::make_unique<RaraViduzevApp>(*interp);
    if (compose) compose(*app);
    if (inbox) _si_serve(inbox, *interp, *app);
    if (!files.empty()) {
      RaraViduzevApp* a = app.get();
      interp->after(
          200, [a, files] { a->add_files(files); }, ".");
    }
    step = "running the event loop";
    interp->main_loop();
    if (app->startup_failure) {
      step = "creating the main window";
      std::rethrow_exception(app->startup_failure);
    }
  } catch (const std::exception& e) {
    const std::string report = error_report(e, step);
    app.reset();
    interp.reset();
    crash_path(report, CONFIG_DIR());
    return 1;
  }
  return 0;
}

}  // namespace qorconvert
