# Start-up and the workspace: shared state, the start-up sequence, the run loop and every end of
# the process, preferences, settings and language, buttons and orientation.
target_sources(SpokelTouch_lib PRIVATE Core/SPTWorkspace.cpp Core/SPTMain.cpp)
target_link_libraries(SpokelTouch_lib PUBLIC kestros::metrics)

# The program, beside the other programs of the build.
add_executable(SpokelTouch main.cpp)
target_link_libraries(SpokelTouch PRIVATE SpokelTouch_lib)
set_target_properties(SpokelTouch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
kestros_test(spokeltouch_core_workspace_tests
  SOURCES Core/tests/SPTWorkspaceTests.cpp Core/tests/SPTElementManagerTests.cpp Core/tests/SPTMainTests.cpp
  DEPS SpokelTouch_lib)


# The program under the launcher, as another program sees it.
kestros_test(spokeltouch_process_tests
  SOURCES Core/tests/SPTProcessTests.cpp
  DEPS SpokelTouch_lib kestros::launch kestros::plist kestros::root kestros::accessibility kestros::device kestros::notify kestros::audio)
if(TARGET spokeltouch_process_tests)
  target_compile_definitions(spokeltouch_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>")
  add_dependencies(spokeltouch_process_tests SpokelTouch)
endif()
