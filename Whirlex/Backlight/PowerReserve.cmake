# Power reserve: the eco-mode manager and the shutdown service.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoModeManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoShutdownServicesServer.cpp)

kestros_test(Whirlex_power_reserve_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PowerReserveTests.cpp
  DEPS Whirlex_lib)
