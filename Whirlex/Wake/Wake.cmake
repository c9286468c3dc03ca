# Waking the display: the wake gesture.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXWakeGestureManager.cpp)

kestros_test(Whirlex_wake_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WakeGestureManagerTests.cpp
  DEPS Whirlex_lib kestros::device kestros::metrics kestros::notify kestros::prefs kestros::wlx)
