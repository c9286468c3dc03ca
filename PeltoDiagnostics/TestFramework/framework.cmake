# The test manager, the test operations' bases and the hardware button monitor.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAHIDButtonEventMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAlertSheetController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATestOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATestViewOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAPresenceCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATestManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATestRegistry.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::ui)

kestros_test(diagnostics_framework_tests
  SOURCES TestFramework/tests/FrameworkTests.cpp TestFramework/tests/ButtonMonitorTests.cpp
    TestFramework/tests/FrameworkThreadedTests.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::ui kestros::dispatch)
