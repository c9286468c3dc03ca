# The presence data tests: live data from the heart-rate and crown sensors, the near-field
# controller's answer and a Bluetooth scan (tests 4000, 4001, 4002, 4008; the presence battery
# uses them too).
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DANearFieldPresenceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DABluetoothScanTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAHeartRateSensorDataTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADigitalCrownDataTest.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::runloop)

kestros_test(diagnostics_presence_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PresenceDataTests.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::bt kestros::nfc_client kestros::qpc kestros::testing)
# The near-field check loads the NFC client library from the device root, as programs do.
if(TARGET diagnostics_presence_tests)
  target_compile_definitions(diagnostics_presence_tests PRIVATE
    NFC_CLIENT_LIBRARY="$<TARGET_FILE:kestros_nfc_client_library>")
  add_dependencies(diagnostics_presence_tests kestros_nfc_client_library)
endif()
