# Input: the event factory's event tap, crown, buttons, notifications, zoom and screen edges; the
# pass-through hold, native sliding, force press and preview.
target_sources(SpokelTouch_lib PRIVATE
  Input/SPTEventFactory+Tap.cpp
  Input/SPTEventFactory+PassThrough.cpp)

kestros_test(spokeltouch_input_tap_tests SOURCES Input/tests/SPTEventFactoryTapTests.cpp DEPS SpokelTouch_lib)
kestros_test(spokeltouch_input_passthrough_tests SOURCES Input/tests/PassThroughTests.cpp DEPS SpokelTouch_lib)

# The running program beside the system-wide accessibility server: kestrosctl's touches reach the
# event factory through the tap.
kestros_test(spokeltouch_input_tap_process_tests
  SOURCES Input/tests/SPTEventFactoryTapProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::root kestros::accessibility kestros::device kestros::notify)
if(TARGET spokeltouch_input_tap_process_tests)
  target_compile_definitions(spokeltouch_input_tap_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>")
  add_dependencies(spokeltouch_input_tap_process_tests SpokelTouch kestrosctl kestros-axserver)
  # The process tests' shared fixture (SpokelTouch/Core/tests); the program itself is not linked.
  target_include_directories(spokeltouch_input_tap_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
