if(TARGET qorconvert_lib)
  qor_add_bench(bench_qorconvert_scan ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_scan_bench.cpp LIBS qorconvert_lib)
  target_include_directories(bench_qorconvert_scan PRIVATE ${PROJECT_SOURCE_DIR})
endif()
