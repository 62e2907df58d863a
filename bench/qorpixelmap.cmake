qor_add_bench(bench_qorpixelmap_render ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_render_bench.cpp LIBS qorpixelmap_lib)
target_compile_definitions(bench_qorpixelmap_render PRIVATE
  QOR_PIL_RENDER_DIR="${PROJECT_SOURCE_DIR}/qorpixelmap/render/tests")
qor_add_bench(bench_qorpixelmap_limits ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_limits_bench.cpp LIBS qorpixelmap_lib)
qor_add_bench(bench_qorpixelmap_export ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_export_bench.cpp LIBS qorpixelmap_lib qorconvert_lib)
if(TARGET qorpixelmap)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  qor_add_bench(bench_qorpixelmap_startup ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_startup_bench.cpp
    ${PROJECT_SOURCE_DIR}/testing/x11_windows.cpp LIBS qor_platform PkgConfig::X11)
  target_include_directories(bench_qorpixelmap_startup PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_qorpixelmap_startup PRIVATE QORPIXELMAP_EXE="$<TARGET_FILE:qorpixelmap>")
  add_dependencies(bench_qorpixelmap_startup qorpixelmap)
endif()
