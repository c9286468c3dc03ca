# The force-touch screen, its ring and its press detection.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAForceTouchViewController.cpp)
