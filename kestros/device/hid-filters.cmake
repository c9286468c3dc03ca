# Keyboard-type events, their fields and the button service: what the event filters see.
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/HIDKeyboardEvents.cpp)

kestros_test(kestros_device_hid_filter_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/HIDEventFilterTests.cpp
  DEPS kestros::device kestros::plist kestros::dispatch)
