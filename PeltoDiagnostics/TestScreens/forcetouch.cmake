# The force-touch screen, its ring and its press detection.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAForceTouchViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAForceTouchRingView.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::ui kestros::wlx kestros::audio kestros::device kestros::runloop)

kestros_test(diagnostics_screens_forcetouch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ForceTouchTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_screens_forcetouch_tests)
  target_compile_definitions(diagnostics_screens_forcetouch_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# Contact handling per update (the surface reports at 100 Hz); outside the test run.
kestros_bench(diagnostics_forcetouch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/ForceTouchBench.cpp DEPS PeltoDiagnostics_lib)

# The server's specifications and parameters of the screen.
kestros_fuzz(diagnostics_forcetouch_parameters_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ForceTouchParametersFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_forcetouch_parameters_fuzz)
