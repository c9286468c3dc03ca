# The text file reader, the general-log collection and the crash, shutdown and stability history
# tests.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DATextFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DALogLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DALogCollectionOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAppCrashHistoryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAUncleanShutdownHistoryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DASystemStabilityLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DASystemStabilityTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATemporaryFile.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::install kestros::metrics)

kestros_test(diagnostics_history_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/HistoryTextFileTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HistoryLogCollectionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HistoryCrashTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing kestros::install kestros::metrics)
# The tests read the app's real names table.
if(TARGET diagnostics_history_tests)
  target_compile_definitions(diagnostics_history_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}"
    METRICS_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/metrics/fixtures")
endif()
kestros_fuzz(diagnostics_general_log_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/GeneralLogFuzz.cpp
  DEPS PeltoDiagnostics_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_general_log_fuzz)
kestros_fuzz(diagnostics_crash_log_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/CrashLogFuzz.cpp
  DEPS PeltoDiagnostics_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_crash_log_fuzz)
kestros_bench(diagnostics_history_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/HistoryBench.cpp DEPS PeltoDiagnostics_lib)
