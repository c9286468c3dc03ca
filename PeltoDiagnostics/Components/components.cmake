# Components and their probes, the component presence battery and the device registry helpers.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAIORegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DARegistryValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DABatteryComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAWiFiComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DASystemComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAComponentProbes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAComponentManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAComponentPresenceTests.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::net kestros::metrics kestros::telephony
  kestros::wlx kestros::ui kestros::bundle kestros::prefs kestros::root)

kestros_test(diagnostics_components_tests
  SOURCES Components/tests/RegistryHelpersTests.cpp Components/tests/ComponentProbesTests.cpp
          Components/tests/ComponentManagerTests.cpp Components/tests/PresenceBatteryTests.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::net kestros::metrics kestros::telephony kestros::wlx
       kestros::plist kestros::root kestros::log)

# Registry descriptions read from the device's file, and what the probes parse from outside
# (button-name bytes, sensor locations, the power log's capacity answer).
kestros_fuzz(diagnostics_registry_values_fuzz SOURCES Components/fuzz/RegistryValuesFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_registry_values_fuzz)
kestros_fuzz(diagnostics_probe_answers_fuzz SOURCES Components/fuzz/ProbeAnswersFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_probe_answers_fuzz)
