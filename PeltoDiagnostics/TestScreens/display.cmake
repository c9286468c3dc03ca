# The display screen with its marking views, and the touch-accuracy screen.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DADisplayViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DATouchAccuracyViewController.cpp)
