# UI triggers, usage metering and the hand-off services.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerQPCService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGeometry.cpp)

kestros_test(Whirlex_uitrigger_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GeometryTests.cpp
  DEPS Whirlex_lib)
