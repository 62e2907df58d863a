qor_add_bench(bench_qorgenerator_pattern_preview ${CMAKE_CURRENT_SOURCE_DIR}/qorgenerator_pattern_preview_bench.cpp
              LIBS qorgenerator_lib)
