if(TARGET qorconvert)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  qor_add_bench(bench_qorconvert_startup ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_startup_bench.cpp
    ${PROJECT_SOURCE_DIR}/qorconvert/tests/x11_windows.cpp LIBS qor_platform PkgConfig::X11)
  target_include_directories(bench_qorconvert_startup PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_qorconvert_startup PRIVATE QORCONVERT_EXE="$<TARGET_FILE:qorconvert>")
  add_dependencies(bench_qorconvert_startup qorconvert)
endif()
