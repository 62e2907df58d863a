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
      // Bytes that are not UTF-8: Latin-1, a cut-off sequence, an overlong form, an encoded
      // surrogate, bytes that start nothing, a code point past U+10FFFF, a stray byte after a
      // four-byte character.
      "caf\xE9 na\xEFve",
      "cut \xF0\x9F\x98",
      "\xE2\x82",
      "\xC0\xAF \xE0\x80\xAF",
      "\xED\xA0\x80\xED\xB0\x80",
      "\xFF\xFE\x80\xBF",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98\x80\x80{",
  };
}

}  // namespace tk_test
