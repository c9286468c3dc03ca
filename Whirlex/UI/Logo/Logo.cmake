# The start-up logo and the launch metrics.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXUILogoManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXLaunchMetrics.cpp)
