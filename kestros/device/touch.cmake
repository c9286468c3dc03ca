# The multitouch library (the touch controller's device handle) over a simulated controller.
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/Multitouch.cpp)
