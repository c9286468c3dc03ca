# Power reserve (the eco-mode manager and the shutdown service) and the sensor power control.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoModeManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoShutdownServicesServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIVesmoPowerControl.cpp)

kestros_test(Whirlex_power_reserve_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PowerReserveTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VesmoPowerControlTests.cpp
  DEPS Whirlex_lib)

kestros_test(Whirlex_power_reserve_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PowerReserveProcessTests.cpp
  DEPS kestros::wlx kestros::root kestros::plist kestros::qpc kestros::prefs)
if(TARGET Whirlex_power_reserve_process_tests)
  target_compile_definitions(Whirlex_power_reserve_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>")
  add_dependencies(Whirlex_power_reserve_process_tests Whirlex)
  target_include_directories(Whirlex_power_reserve_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
