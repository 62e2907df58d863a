qor_add_bench(bench_tk_call ${CMAKE_CURRENT_SOURCE_DIR}/tk_call_bench.cpp LIBS qor_tk)
