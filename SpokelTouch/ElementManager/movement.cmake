# The element manager's movement: the finger lift, element movement and touch exploration.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Lift.cpp
  ElementManager/SPTElementManager+Movement.cpp
  ElementManager/SPTElementManager+Touch.cpp)
kestros_test(spokeltouch_touch_tests
  SOURCES ElementManager/tests/SPTTouchTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_touch_tests)
  target_compile_definitions(spokeltouch_touch_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_movement_tests
  SOURCES ElementManager/tests/SPTMovementTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_movement_tests)
  target_compile_definitions(spokeltouch_movement_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# Right flicks and a dragged finger in the running program, over a fixture application.
kestros_test(spokeltouch_movement_process_tests
  SOURCES ElementManager/tests/MovementProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::root kestros::accessibility kestros::device kestros::notify)
if(TARGET spokeltouch_movement_process_tests)
  target_compile_definitions(spokeltouch_movement_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>"
    AXAPP_PATH="$<TARGET_FILE:kestros-axapp>")
  add_dependencies(spokeltouch_movement_process_tests SpokelTouch kestrosctl kestros-axserver kestros-axapp)
  target_include_directories(spokeltouch_movement_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
# Flick-to-speech latency over 10,000 elements (outside the test run).
kestros_bench(spokeltouch_flick_latency_bench STATIC
  SOURCES ElementManager/bench/SPTFlickLatencyBench.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_flick_latency_bench)
  target_compile_definitions(spokeltouch_flick_latency_bench PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
