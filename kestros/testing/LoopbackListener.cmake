# The loopback accept loop the test servers share (built with or without tests: the running
# device's simulated servers use it too).
if(NOT TARGET kestros_loopback_listener)
  add_library(kestros_loopback_listener STATIC ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackListener.cpp)
  add_library(kestros::loopback_listener ALIAS kestros_loopback_listener)
  target_include_directories(kestros_loopback_listener PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(kestros_loopback_listener PUBLIC Threads::Threads)
endif()
