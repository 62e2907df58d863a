// Texts that must pass through Tcl as literals: each would run a command, substitute a variable,
// break a list or lose characters if it were pasted into a script.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace tk_test {

// A file that a command substitution in one of the texts would create.
inline std::string marker_path() {
  return "/tmp/qor_tk_marker_" + std::to_string(::getpid());
}

inline std::vector<std::string> hostile_texts() {
  return {
      "[exec touch " + marker_path() + "]",
      "{a} $b",
      "{",
      "}",
      "\"",
      "\\",
      "a\\nb \\{ \\}",
      "line one\nline two",
      "$::env(HOME) $tcl_version",
      "; set hacked 1",
      "\xF0\x9F\x98\x80 smile \xF0\x9F\x98\x80",
      "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD",
      "",
      " ",
      "  padded\t",
      std::string("nul\0inside", 10),
  };
}

}  // namespace tk_test
