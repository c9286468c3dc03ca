# UI triggers, usage metering and the hand-off services.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerQPCService.cpp)
