# The root screen: the engine's display and its layout.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PLGViewController.cpp)
