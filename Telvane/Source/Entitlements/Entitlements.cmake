# The carrier entitlement client: vocabulary, EAP codec, request and response model, the HTTP
# command driver, the timed updater, the controllers, the relay-calling crypto service and the
# client requests.
find_package(nlohmann_json REQUIRED)
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EapPayload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EntitlementTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EntitlementLogMasking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriberTransactionElement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HTTPEntitlementQueryModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HTTPEntitlementQueryMerge.cpp ${CMAKE_CURRENT_LIST_DIR}/HTTPEntitlementQueryResponses.cpp ${CMAKE_CURRENT_LIST_DIR}/HTTPEntitlementQueryServiceResponses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EntitlementSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimedUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpCommandDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpCommandDriverRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpCommandDriverTransactions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EntitlementMetrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EntitlementPropertyReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsControllerProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsControllerRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsControllerResults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsControllerCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NimbrelCryptoService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierEntitlementsPushListener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PushController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneNumberRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TVNQpcServer/Handlers/CarrierEntitlementsHandlers.cpp)
target_link_libraries(Telvane_lib PUBLIC nlohmann_json::nlohmann_json kestros::security kestros::keychain kestros::net)

kestros_test(Telvane_entitlements_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EapPayloadTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/EntitlementTypesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QueryModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TimedUpdaterTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/EntitlementSettingsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/EntitlementTestJson.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HttpCommandDriverTestFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerTestFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HttpCommandDriverBackoffTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HttpCommandDriverResponseTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HttpCommandDriverWireTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/HttpCommandDriverReadinessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerCheckTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerPublishTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerCacheTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerIdentityTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerPropertyTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierEntitlementsControllerRequestTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NimbrelCryptoServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PushListenerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PhoneNumberResponseTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ResponseSectionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PushControllerTests.cpp
  DEPS Telvane_whole kestros::entitlement_server)

kestros_fuzz(Telvane_entitlement_response_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/EntitlementResponseFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_entitlement_response_fuzz)
kestros_fuzz(Telvane_entitlement_properties_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/EntitlementPropertiesFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_entitlement_properties_fuzz)
kestros_fuzz(Telvane_eap_payload_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/EapPayloadFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_eap_payload_fuzz)

# Against the real daemon under the launcher.
kestros_test(Telvane_entitlements_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EntitlementsProcessTests.cpp
  DEPS Telvane_lib kestros::entitlement_server kestros::launch)
if(TARGET Telvane_entitlements_process_tests)
  target_compile_definitions(Telvane_entitlements_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
  add_dependencies(Telvane_entitlements_process_tests Telvane kestrosctl)
endif()

kestros_bench(Telvane_entitlements_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/EntitlementsBench.cpp
              DEPS Telvane_lib)

# The push path between real processes: kestrosctl and the daemon under the launcher.
kestros_test(Telvane_push_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PushProcessTests.cpp
  DEPS Telvane_lib kestros::entitlement_server kestros::launch)
if(TARGET Telvane_push_process_tests)
  target_compile_definitions(Telvane_push_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
  add_dependencies(Telvane_push_process_tests Telvane kestrosctl)
endif()
kestros_fuzz(Telvane_push_timestamp_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/PushTimestampFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_push_timestamp_fuzz)
kestros_fuzz(Telvane_push_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/PushMessageFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_push_message_fuzz)
