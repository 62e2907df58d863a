if(TARGET qorconvert_lib)
  qor_add_bench(bench_qorconvert_export ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_export_bench.cpp LIBS qorconvert_lib)
  target_include_directories(bench_qorconvert_export PRIVATE ${PROJECT_SOURCE_DIR})
endif()
