# Help mode: the description tables and the event factory's help branch.
target_sources(SpokelTouch_lib PRIVATE
  Input/SPTCommandHelper.cpp
  Input/SPTCommandHelper+EventFactory.cpp)

kestros_test(spokeltouch_help_tests
  SOURCES Input/tests/SPTCommandHelperTests.cpp Input/tests/SPTCommandHelperFactoryTests.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_help_tests)
  target_compile_definitions(spokeltouch_help_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()

# The running program started with -c, beside the system-wide accessibility server: a scripted
# two-finger tap is described aloud.
kestros_test(spokeltouch_help_process_tests
  SOURCES Input/tests/SPTCommandHelperProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::root kestros::accessibility kestros::audio kestros::device kestros::notify)
if(TARGET spokeltouch_help_process_tests)
  target_compile_definitions(spokeltouch_help_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>"
    SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
  add_dependencies(spokeltouch_help_process_tests SpokelTouch kestrosctl kestros-axserver)
  # The process tests' shared fixture (SpokelTouch/Core/tests); the program itself is not linked.
  target_include_directories(spokeltouch_help_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
