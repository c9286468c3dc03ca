# stridelo-session: runs a workout session over a workout script on a device root and prints the
# delegate trace, the "[WRKT]" lines, counters and power-log events (docs/Stridelo.md).
add_executable(stridelo-session tools/main.cpp tools/SRLSessionRunner.cpp tools/SRLSessionRunnerRender.cpp)
target_link_libraries(stridelo-session PRIVATE Stridelo_lib)
# ENABLE_EXPORTS: the power log's client library takes the power log from the program.
set_target_properties(stridelo-session PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin ENABLE_EXPORTS ON)


# The runner as another program runs it (the root's installed copy), with kestrosctl reading the
# recovery keys.
kestros_test(stridelo_session_process_tests
  SOURCES tools/tests/StrideloSessionProcessTests.cpp
  DEPS kestros::root kestros::prefs kestros::metrics kestros::ui)
if(TARGET stridelo_session_process_tests)
  target_compile_definitions(stridelo_session_process_tests PRIVATE
    STRIDELO_SESSION_BINARY="$<TARGET_FILE:stridelo-session>" KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>"
    STRIDELO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    STRIDELO_SCRIPTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tools/scripts"
    STRIDELO_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/InSession/tests/goldens")
  add_dependencies(stridelo_session_process_tests stridelo-session kestrosctl kestros_powerlog_library)
endif()
