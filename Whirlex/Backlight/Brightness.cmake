# The screen-content brightness measurement, the cover gesture and the wearer's orientation.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXBrightnessImageCalcuator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBrightnessManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBrightnessService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUserSpecifiedOrientation.cpp)

kestros_test(Whirlex_brightness_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BrightnessMeasurementTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CoverGestureTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UserSpecifiedOrientationTests.cpp
  DEPS Whirlex_lib kestros::qpc kestros::wlx)

kestros_test(Whirlex_brightness_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BrightnessAndOrientationProcessTests.cpp
  DEPS kestros::wlx kestros::root kestros::plist kestros::qpc kestros::prefs kestros::device kestros::notify)
if(TARGET Whirlex_brightness_process_tests)
  target_compile_definitions(Whirlex_brightness_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>")
  add_dependencies(Whirlex_brightness_process_tests Whirlex)
  target_include_directories(Whirlex_brightness_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
  if(TARGET kestrosctl)
    target_compile_definitions(Whirlex_brightness_process_tests PRIVATE KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
    add_dependencies(Whirlex_brightness_process_tests kestrosctl)
  endif()
endif()

kestros_fuzz(Whirlex_device_orientation_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DeviceOrientationMessageFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_device_orientation_message_fuzz)

kestros_fuzz(Whirlex_brightness_windows_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/BrightnessWindowsFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_brightness_windows_fuzz)
