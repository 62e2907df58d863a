qor_add_bench(bench_qorpixelmap_render ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_render_bench.cpp LIBS qorpixelmap_lib)
target_compile_definitions(bench_qorpixelmap_render PRIVATE
  QOR_PIL_RENDER_DIR="${PROJECT_SOURCE_DIR}/qorpixelmap/tests")
qor_add_bench(bench_qorpixelmap_limits ${CMAKE_CURRENT_SOURCE_DIR}/qorpixelmap_limits_bench.cpp LIBS qorpixelmap_lib)
