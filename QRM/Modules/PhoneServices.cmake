# The phone services: the controller and its kinds, storage and records, entitlement throttling,
# the relay-calling settings sync and the dialled-number rules.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesStorage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PSThrottlingEntitlements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesPrimary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesSimSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/PhoneServicesSecondary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/WiFiCallingControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelPrimaryControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelPrimaryProvisioning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelPrimaryAccountSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelPrimarySources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelSecondaryControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelSecondaryProvisioning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelSecondaryBundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/CallServicesSyncBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/LKSConfigSync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/NimbrelConfigSync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/CallPhoneNumberUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallModule/CallState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/DrumvelHandOverMetric.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::lks kestros::cloudkv kestros::location kestros::usernotif)

kestros_test(Telvane_phone_services_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesStorageTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesRecordsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PSThrottlingEntitlementsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/tests/CallPhoneNumberUtilTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/tests/SpecialNumbersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/CallStateAndHandOverTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/WiFiCallingControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesSecondaryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/ScriptedEntitlementServer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesEventWiringTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesEntitlementClientTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryProvisioningTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimarySlotsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryAccountTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryEntitlementClientTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelPrimaryRecordsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelSecondaryControlTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/DrumvelSecondaryProvisioningTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/PhoneServicesSimSinkTests.cpp
  DEPS Telvane_lib)
if(TARGET Telvane_phone_services_tests)
  # The alert tests read the texts the telephony framework ships.
  target_compile_definitions(Telvane_phone_services_tests PRIVATE KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

kestros_test(Telvane_nimbrel_sync_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/tests/CallServicesSyncTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/tests/LKSConfigSyncTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/tests/NimbrelConfigSyncTests.cpp
  DEPS Telvane_lib)

# The settings sync between two processes: a peer device program and the test that drives it.
if(KESTROS_BUILD_TESTS)
  add_executable(Telvane_sync_peer ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/tests/SyncPeer.cpp)
  kestros_test_side_program(Telvane_sync_peer)
  target_link_libraries(Telvane_sync_peer PRIVATE Telvane_lib)
  set_target_properties(Telvane_sync_peer PROPERTIES OUTPUT_NAME SyncPeer)
endif()
kestros_test(Telvane_sync_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/tests/SyncProcessTests.cpp
  DEPS Telvane_lib)
if(TARGET Telvane_sync_process_tests)
  add_dependencies(Telvane_sync_process_tests Telvane_sync_peer)
  target_compile_definitions(Telvane_sync_process_tests PRIVATE SYNC_PEER_PATH="$<TARGET_FILE:Telvane_sync_peer>")
endif()

kestros_fuzz(Telvane_sync_update_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/fuzz/SyncUpdateFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Nimbrel/fuzz/corpus/Telvane_sync_update_fuzz)

kestros_fuzz(Telvane_drumvel_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/fuzz/DrumvelMessageFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/fuzz/corpus/Telvane_drumvel_message_fuzz)

kestros_fuzz(Telvane_drumvel_primary_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/fuzz/DrumvelPrimaryMessageFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/fuzz/corpus/Telvane_drumvel_primary_message_fuzz)

# A short code dialled over Wi-Fi calling with location services off: the daemon and the stand-in
# IMS agent under the launcher, the shell's notices served by the test.
kestros_test(Telvane_short_code_dial_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/ShortCodeDialProcessTests.cpp
  DEPS Telvane_lib kestros::launch kestros::qpc kestros::usernotif)
if(TARGET Telvane_short_code_dial_process_tests)
  target_compile_definitions(Telvane_short_code_dial_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             FAKE_IMS_AGENT_BINARY="$<TARGET_FILE:fake-ims-agent>"
                             FAKE_COEX_BINARY="$<TARGET_FILE:fake-coex-server>"
                             KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(Telvane_short_code_dial_process_tests Telvane fake-ims-agent fake-coex-server)
endif()

# Two real daemons, a phone's and a wrist device's, provisioning relay calling between them.
kestros_test(Telvane_relay_provisioning_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhoneServices/tests/RelayProvisioningProcessTests.cpp
  DEPS Telvane_lib kestros::entitlement_server kestros::launch)
if(TARGET Telvane_relay_provisioning_process_tests)
  target_compile_definitions(Telvane_relay_provisioning_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
  add_dependencies(Telvane_relay_provisioning_process_tests Telvane kestrosctl)
endif()
