# The unexpected-touch and touch-response screens.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAUnexpectedTouchViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATouchResponseViewController.cpp)

kestros_test(diagnostics_screens_touch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TouchScreensTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_screens_touch_tests)
  target_compile_definitions(diagnostics_screens_touch_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()
