# The test screens' base, the button screen and the crown screen.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DATestViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAButtonViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADigitalCrownViewController.cpp)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/DADigitalCrownViewController.cpp APPEND PROPERTY COMPILE_DEFINITIONS PLG_HAS_HID_EVENT_MONITOR)

kestros_test(diagnostics_screens_base_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BaseScreensTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_screens_base_tests)
  target_compile_definitions(diagnostics_screens_base_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()
