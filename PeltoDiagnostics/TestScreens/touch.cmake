# The unexpected-touch and touch-response screens.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAUnexpectedTouchViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATouchResponseViewController.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::ui kestros::wlx kestros::device kestros::runloop kestros::notify)

kestros_test(diagnostics_screens_touch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TouchScreensTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_screens_touch_tests)
  target_compile_definitions(diagnostics_screens_touch_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# The server's remaining-time format and the touch map of the parameters.
kestros_fuzz(diagnostics_touch_parameters_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/TouchParametersFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_touch_parameters_fuzz)
