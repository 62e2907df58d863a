pkg_check_modules(LTC REQUIRED IMPORTED_TARGET ltc)
qor_add_bench(bench_qorgenerator_ltc ${CMAKE_CURRENT_SOURCE_DIR}/qorgenerator_ltc_bench.cpp LIBS qorgenerator_lib PkgConfig::LTC)
