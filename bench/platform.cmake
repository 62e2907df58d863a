qor_add_bench(platform_bench platform_bench.cpp LIBS qor_platform)
