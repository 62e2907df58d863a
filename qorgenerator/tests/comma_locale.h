// A comma-decimal locale (de_DE.UTF-8) built for the test with localedef into a private folder
// and made the C library's LC_NUMERIC for the object's lifetime, so locale-independence is
// checked on any machine, not only where such a locale happens to be installed.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace qorgenerator::testing {

class CommaLocale {
 public:
  CommaLocale() {
    platform::ProcessSpec spec;
    spec.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", (dir_.path() / "de_DE.UTF-8").string()};
    spec.timeout = std::chrono::seconds(120);
    platform::ProcessResult r = platform::run_process(spec);
    // localedef reports warnings with exit code 1 while still writing the locale.
    if (!r.started || r.exit_code > 1) {
      error_ = "localedef failed: " + r.error + r.err_tail;
      return;
    }
    if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    old_numeric_ = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      error_ = "the built locale does not load";
      return;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    if (std::string(probe) != "0,5") error_ = "the C library still writes " + std::string(probe);
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, old_numeric_.c_str());
    if (old_locpath_) {
      ::setenv("LOCPATH", old_locpath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  // Empty when the locale is in force (the C library then writes 0.5 as "0,5").
  const std::string& error() const { return error_; }

 private:
  qor::test::TempDir dir_{"qorgen-locale"};
  std::string error_;
  std::string old_numeric_ = "C";
  std::optional<std::string> old_locpath_;
};

}  // namespace qorgenerator::testing
