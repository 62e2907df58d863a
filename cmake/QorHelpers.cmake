# qor_add_test(<name> SOURCES <files...> LIBS <targets...>)
#
# One GoogleTest executable per tested unit; every test case becomes its own
# CTest test so that `ctest -j` spreads them over all cores. Tests run with
# their working directory in the build tree and a private settings folder, so
# no test ever touches the real per-user folders.
function(qor_add_test name)
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
      ENVIRONMENT "QOR_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};QOR_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
