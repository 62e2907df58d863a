# qor_add_test(<name> SOURCES <files...> LIBS <targets...> [RESOURCE_LOCK <names...>] [OWN_DISPLAY])
#
# OWN_DISPLAY runs every case of the test on an X server of its own (testing/own_display.cpp), for
# tests that move the pointer or rely on the keyboard focus, or find windows by their titles: on the
# shared display a real pointer move of one test would turn another's synthesized click into a miss,
# so they would have to run one at a time.
#
# RESOURCE_LOCK <names...> runs the cases of every test that names the same lock one at a time (for
# tests that share something outside the process, such as windows they find on the display by title).
#
# One GoogleTest executable per tested unit; every test case becomes its own
# CTest test so that `ctest -j` spreads them over all cores. Tests run with
# their working directory in the build tree and a private settings folder, so
# no test ever touches the real per-user folders.
function(qor_add_test name)
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OWN_DISPLAY)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/own_display.cpp)
    target_link_libraries(${name} PRIVATE qor_test_display)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Test tables fill only the members a case needs (the rest keep their defaults), and GoogleTest's
  # assertion macros expand to an if/else that trips -Wdangling-else under an unbraced if.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers -Wno-dangling-else)
  # What testing/test_dirs.h falls back on when the program is started without ctest.
  target_compile_definitions(${name} PRIVATE QOR_TEST_SOURCE_DIR_BUILT="${CMAKE_CURRENT_SOURCE_DIR}"
                                             QOR_TEST_BINARY_DIR_BUILT="${CMAKE_CURRENT_BINARY_DIR}")
  # The code under test is built apart, in its libraries, with the build's own flags. A test
  # program's own sources (tables, fixtures, GoogleTest's macros) gain nothing from optimisation or
  # full debug info, and they are most of the suite's compile time: they are built unoptimised with
  # line tables, which still give file and line in every failure and report. Under the sanitizers
  # this builds them in half the time -O1 took; the suites' time is mostly the programs' and the
  # encoders' own, which keep their flags.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Disabled cases are children that another case starts in a setting of its own (no fonts, say):
  # they are left out of ctest's list rather than listed as "did not run".
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-DISABLED_*:*.DISABLED_*"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests writes every list element of PROPERTIES as a word of its own, so an empty
  # value or a list value (two environment variables) would shift the pairs. These properties are
  # set on the discovered cases by a file that ctest reads after the discovery's own.
  set(props "ENVIRONMENT [==[QOR_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};QOR_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]")
  if(ARG_LABELS)
    string(APPEND props " LABELS [==[${ARG_LABELS}]==]")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]")
  endif()
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props_file}" "foreach(qor_case IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${qor_case}\" PROPERTIES ${props})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()

# qor_lean_program(<target>)
#
# A stand-alone program carries the parts of the C++ runtime it uses: the shared runtime's symbol
# tables and the code around what is called would otherwise be a good share of an idle window's
# memory; the runtime's parts that nothing calls are left out. Sanitized builds keep the shared
# runtime their sanitizers expect.
function(qor_lean_program target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()

# qor_link_whole(<variable> <library>)
#
# Sets <variable> to <library> linked whole, for the tests of a library that links no Tk (the engines
# and model below each window, platform, text, raster): every object of the library goes into the test
# program, called or not, and no Tk is in its link, so a call into Tk anywhere in the library is an
# undefined symbol and the build fails.
function(qor_link_whole variable library)
  set(${variable} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>" PARENT_SCOPE)
endfunction()
