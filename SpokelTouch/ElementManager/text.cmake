# Text movement, selection and font attributes; text under the finger and data detectors.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Text.cpp
  ElementManager/SPTElementManager+TextUnderFinger.cpp)

kestros_test(spokeltouch_text_tests
  SOURCES ElementManager/tests/SPTTextTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_text_tests)
  target_compile_definitions(spokeltouch_text_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_text_under_finger_tests
  SOURCES ElementManager/tests/SPTTextUnderFingerTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
