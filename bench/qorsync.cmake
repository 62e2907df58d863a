qor_add_bench(bench_qorsync_compare ${CMAKE_CURRENT_SOURCE_DIR}/qorsync_compare_bench.cpp LIBS qorsync_engine)
qor_add_bench(bench_qorsync_mirror ${CMAKE_CURRENT_SOURCE_DIR}/qorsync_mirror_bench.cpp LIBS qorsync_lib)
