# The backup and restore history, usage profile, temperature history and unsupported-app tests
# (3738, 3745, 3732, 3744, 3737) and their typed log lines.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DABackupRestoreLogLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DABackupHistoryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAUsageLogLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAUsageProfileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAThermalLogLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATemperatureHistoryTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAUnsupportedAppTest.cpp)

kestros_test(diagnostics_usage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/UsageHistoryTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
kestros_fuzz(diagnostics_usage_lines_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/UsageLinesFuzz.cpp
  DEPS PeltoDiagnostics_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_usage_lines_fuzz)
