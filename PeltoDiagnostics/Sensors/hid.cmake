# The shared HID event monitor of the interactive screens and the sensor-data presence tests
# (accelerometer 4005, gyro 4007, ambient light 4003, and the compass of the presence battery).
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAHIDEventMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAHIDSensorData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAHIDEventManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAHIDSensorDataTests.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::runloop)

kestros_test(diagnostics_hid_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/HIDSensorTests.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::testing)
