# Wrist detection: the sensor, the on-wrist manager and its service, and the status indicator.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXOnWristDeviceState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXWristDetectionSensor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIOnWristManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIOnWristStatusViewController.cpp)
# The key bag answers whether the device was unlocked since it started.
target_link_libraries(Whirlex_lib PUBLIC kestros::keychain)

kestros_test(Whirlex_wrist_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WristDetectionSensorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/OnWristManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/OnWristStatusTests.cpp
  DEPS Whirlex_lib)

kestros_test(Whirlex_wrist_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/OnWristProcessTests.cpp
  DEPS kestros::wlx kestros::root kestros::plist kestros::qpc kestros::device kestros::prefs kestros::security)
if(TARGET Whirlex_wrist_process_tests)
  target_compile_definitions(Whirlex_wrist_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
  add_dependencies(Whirlex_wrist_process_tests Whirlex kestrosctl)
  target_include_directories(Whirlex_wrist_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
