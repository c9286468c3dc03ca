# The root screen: the engine's display and its layout.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PLGViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGViewController+Layout.cpp)

kestros_test(diagnostics_root_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AppScreensTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/RootCloseFlowTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RootExitTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing kestros::diagnostics_server kestros::qpc)
if(TARGET diagnostics_root_tests)
  target_compile_definitions(diagnostics_root_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# An engine display call to the screen.
kestros_bench(diagnostics_root_display_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/RootDisplayBench.cpp DEPS PeltoDiagnostics_lib)
