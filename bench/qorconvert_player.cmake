if(TARGET qorconvert_lib)
  qor_add_bench(bench_qorconvert_player ${CMAKE_CURRENT_SOURCE_DIR}/qorconvert_player_bench.cpp LIBS qorconvert_lib)
  target_include_directories(bench_qorconvert_player PRIVATE ${PROJECT_SOURCE_DIR})
endif()
