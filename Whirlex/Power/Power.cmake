# The shell's charging manager and battery level views, and the charging and battery alerts.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXChargingManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBatteryLevelViews.cpp
  ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/WLXChargingAlertProvider.cpp
  ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/WLXBatteryAlertProvider.cpp)

kestros_test(Whirlex_power_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ChargingManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BatteryLevelViewTests.cpp
          ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/tests/ChargingAlertTests.cpp
          ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/tests/BatteryAlertTests.cpp
  DEPS Whirlex_lib)

# The simulator's charger and the charging alert in the running shell, seen from another process.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ChargingAlertProcessTests.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/ChargingAlertProcessTests.cpp TARGET_DIRECTORY Whirlex_process_tests
                              PROPERTIES COMPILE_DEFINITIONS "KESTROSCTL_PATH=\"$<TARGET_FILE:kestrosctl>\"")
  add_dependencies(Whirlex_process_tests kestrosctl)
endif()
