# The shell's charging manager and battery level views, and the charging and battery alerts.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXChargingManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBatteryLevelViews.cpp
  ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/WLXChargingAlertProvider.cpp)

kestros_test(Whirlex_power_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ChargingManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BatteryLevelViewTests.cpp
          ${CMAKE_SOURCE_DIR}/Whirlex/Alerts/tests/ChargingAlertTests.cpp
  DEPS Whirlex_lib)
