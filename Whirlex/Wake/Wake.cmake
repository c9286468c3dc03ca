# Waking the display: the wake gesture, the service that passes it on, and the soft wake.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXWakeGestureManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXWakeGestureMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXSoftWake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXSoftWakeScheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXViewOnWakeManager.cpp)

kestros_test(Whirlex_wake_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WakeGestureManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/WakeGestureMonitorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SoftWakeTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ViewOnWakeTests.cpp
  DEPS Whirlex_lib kestros::device kestros::metrics kestros::notify kestros::prefs kestros::qpc kestros::wlx)

kestros_test(Whirlex_wake_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WakeGestureProcessTests.cpp
  DEPS kestros::root kestros::plist kestros::prefs)
if(TARGET Whirlex_wake_process_tests)
  target_compile_definitions(Whirlex_wake_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
  add_dependencies(Whirlex_wake_process_tests Whirlex kestrosctl)
  target_include_directories(Whirlex_wake_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()

kestros_fuzz(Whirlex_view_on_wake_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ViewOnWakeRequestFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_view_on_wake_request_fuzz)
