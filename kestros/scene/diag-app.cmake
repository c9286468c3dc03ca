# The diagnostics app's way out: suspend and terminate. Its process assertions reach the shell's
# scene server through the process assertion service.
target_sources(kestros_scene PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/ApplicationSuspension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProcessAssertionService.cpp)
kestros_test(kestros_scene_diag_app_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ApplicationSuspensionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ProcessAssertionServiceTests.cpp
  DEPS kestros::scene kestros::qpc kestros::testing)
kestros_fuzz(kestros_scene_process_assertion_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ProcessAssertionRequestFuzz.cpp
  DEPS kestros::scene kestros::qpc kestros::plist)
