# The test screens' base, the button screen and the crown screen.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DATestViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAButtonViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADigitalCrownViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAArrowView.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC
  kestros::ui kestros::scene kestros::wlx kestros::dwx kestros::audio kestros::device)

kestros_test(diagnostics_screens_base_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BaseScreensTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_screens_base_tests)
  target_compile_definitions(diagnostics_screens_base_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# The tests' parameters from the server (button settings, crown directions and numbers).
kestros_fuzz(diagnostics_base_screen_parameters_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/BaseScreenParametersFuzz.cpp
  DEPS PeltoDiagnostics_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_base_screen_parameters_fuzz)
