if(TARGET qorconvert_lib)
  qor_add_bench(bench_qorconvert_batch ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_batch_bench.cpp LIBS qorconvert_lib)
endif()
if(TARGET qorconvert_lib)
  qor_add_bench(bench_qorconvert_batch_record ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_batch_record_bench.cpp
    LIBS qorconvert_lib)
endif()
