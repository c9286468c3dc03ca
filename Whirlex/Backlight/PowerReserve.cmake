# Power reserve (the eco-mode manager and the shutdown service) and the sensor power control.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoModeManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoShutdownServicesServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIVesmoPowerControl.cpp)

kestros_test(Whirlex_power_reserve_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PowerReserveTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VesmoPowerControlTests.cpp
  DEPS Whirlex_lib)
