# cmake -DROOT=<source folder> -P source_lengths.cmake
#
# Fails, naming each one, when a source file of the suite (C++, Tcl, Python) outside a tests folder
# holds more than 1,000 lines: a file that grows past that is split along its own sections.
cmake_minimum_required(VERSION 3.20)
file(GLOB_RECURSE sources RELATIVE "${ROOT}"
     "${ROOT}/*.cpp" "${ROOT}/*.h" "${ROOT}/*.c" "${ROOT}/*.tcl" "${ROOT}/*.py")
set(too_long "")
foreach(source IN LISTS sources)
  if(source MATCHES "(^|/)(tests|build[^/]*)/" OR source MATCHES "^\\.")
    continue()
  endif()
  file(READ "${ROOT}/${source}" text)
  string(REGEX MATCHALL "\n" ends "${text}")
  list(LENGTH ends lines)
  if(lines GREATER 1000)
    string(APPEND too_long "\n  ${source}: ${lines} lines")
  endif()
endforeach()
if(too_long)
  message(FATAL_ERROR "source files over 1,000 lines:${too_long}")
endif()
