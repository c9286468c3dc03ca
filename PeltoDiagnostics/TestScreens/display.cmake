# The display screen with its marking views, and the touch-accuracy screen.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DADisplayViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADisplayTestImageView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADrawableView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAShapeView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATouchAccuracyViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATouchAccuracyTarget.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::ui kestros::wlx kestros::notify)

kestros_test(diagnostics_screens_display_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DisplayScreenTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/TouchAccuracyScreenTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing kestros::ui kestros::device kestros::dwx)
if(TARGET diagnostics_screens_display_tests)
  target_compile_definitions(diagnostics_screens_display_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# The server's parameters of the two screens.
kestros_fuzz(diagnostics_display_parameters_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DisplayParametersFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_display_parameters_fuzz)
