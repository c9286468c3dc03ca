# Metrics: the service connection, the record submitters and the counters.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MTXMetrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetricCounters.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::metrics kestros::net)

kestros_test(Telvane_metrics_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MTXMetricsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MetricCountersTests.cpp
  DEPS Telvane_lib)
