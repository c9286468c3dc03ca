# The interactive tests, which present the app's test screens, and the power log test with the
# battery's log archive.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAInteractiveTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DABatteryLogArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAPowerLogDataTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DABatteryComponentLogArchive.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::install kestros::metrics)

kestros_test(diagnostics_interactive_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/InteractiveTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/InteractivePowerLogTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing kestros::ui kestros::install kestros::metrics)
