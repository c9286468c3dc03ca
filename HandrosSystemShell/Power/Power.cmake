# The shell layer's power and input components: backlight, user-idle monitor, battery status and
# the HID handler. They drive the workspace's usage times, so they come with the workspace.
if(EXISTS ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/Workspace.cmake)
  set(HDRSHL_POWER_DIR ${CMAKE_CURRENT_LIST_DIR})
  target_sources(Whirlex_lib PRIVATE
    ${HDRSHL_POWER_DIR}/HDRSHLBacklight.cpp
    ${HDRSHL_POWER_DIR}/HDRSHLUserIdleMonitor.cpp
    ${HDRSHL_POWER_DIR}/HDRSHLBatteryStatus.cpp
    ${HDRSHL_POWER_DIR}/HDRSHLHIDHandler.cpp
    ${HDRSHL_POWER_DIR}/HDRSHLButtonKeyState.cpp)
  target_compile_definitions(Whirlex_lib PUBLIC WHIRLEX_HAS_POWER=1)

  kestros_test(HandrosSystemShell_power_tests
    SOURCES ${HDRSHL_POWER_DIR}/tests/PowerTests.cpp
            ${HDRSHL_POWER_DIR}/tests/BatteryStatusTests.cpp
            ${HDRSHL_POWER_DIR}/tests/UserIdleMonitorTests.cpp
            ${HDRSHL_POWER_DIR}/tests/BacklightTests.cpp
            ${HDRSHL_POWER_DIR}/tests/ButtonKeyStateTests.cpp
            ${HDRSHL_POWER_DIR}/tests/HIDHandlerTests.cpp
            ${HDRSHL_POWER_DIR}/tests/ButtonListenerTests.cpp
            ${HDRSHL_POWER_DIR}/tests/TapAssertionTests.cpp
            ${HDRSHL_POWER_DIR}/tests/MachTimeTests.cpp
    DEPS Whirlex_lib)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/Workspace.cmake)
  kestros_fuzz(HandrosSystemShell_battery_status_fuzz
    SOURCES ${HDRSHL_POWER_DIR}/fuzz/BatteryStatusFuzz.cpp
    DEPS Whirlex_lib
    CORPUS ${HDRSHL_POWER_DIR}/fuzz/corpus/HandrosSystemShell_battery_status_fuzz)
endif()

if(TARGET HandrosSystemShell_power_tests)
  # The button listener's seed requests are read back by the tests as well as replayed.
  target_compile_definitions(HandrosSystemShell_power_tests PRIVATE
    BUTTON_LISTENER_CORPUS="${CMAKE_SOURCE_DIR}/Whirlex/Backlight/fuzz/corpus/Whirlex_button_listener_request_fuzz"
    TAP_ASSERTION_CORPUS="${CMAKE_SOURCE_DIR}/Whirlex/Backlight/fuzz/corpus/Whirlex_button_tap_assertion_request_fuzz")
endif()
