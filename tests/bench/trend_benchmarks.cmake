# Benchmarks of the trend display controls.
if(QUILLON_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(bench_trend
    bench_trend_main.cpp
    bench_trend_chart.cpp
    bench_trend_meter.cpp
    bench_trend_list.cpp
  )
  target_link_libraries(bench_trend PRIVATE trendctl Qt6::Test benchmark::benchmark)
endif()
