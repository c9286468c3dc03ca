# The call module: records, calls and their state machines, the controller, the command drivers,
# DTMF, emergency numbers and the client events about calls.
set(_cm ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_cm}/CallInfo.cpp
  ${_cm}/CallStatusState.cpp
  ${_cm}/DtmfDigitQueue.cpp
  ${_cm}/Call.cpp
  ${_cm}/DialledNumber.cpp
  ${_cm}/EmergencyNumbers.cpp
  ${_cm}/CallNotificationsHandler.cpp
  ${_cm}/CallCommandDriver.cpp
  ${_cm}/ImsCallAgent.cpp
  ${_cm}/ImsAgentDumpClient.cpp
  ${_cm}/ImsAuthRecords.cpp
  ${_cm}/IMSCommandDriver.cpp
  ${_cm}/CallControllerImpl.cpp ${_cm}/CallControllerDialing.cpp
  ${_cm}/CallControllerEmergency.cpp
  ${_cm}/CallControllerDataService.cpp
  ${_cm}/CallControllerSubscriptions.cpp
  ${_cm}/CallControllerIncoming.cpp
  ${_cm}/DataSettingsUpdateReason.cpp
  ${_cm}/RegistrationRequestStore.cpp
  ${_cm}/CallAudioDriver.cpp
  ${_cm}/MavServiceDriver.cpp
  ${_cm}/USSDService.cpp
  ${_cm}/EmergencyCallManager.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::qmi kestros::dwx kestros::audio kestros::location)

kestros_test(Telvane_callmodule_tests
  SOURCES ${_cm}/tests/CallRecordsTests.cpp
          ${_cm}/tests/CallStatusStateTests.cpp
          ${_cm}/tests/CallTests.cpp
          ${_cm}/tests/EmergencyNumbersTests.cpp
          ${_cm}/tests/CallControllerTests.cpp
          ${_cm}/tests/CallControllerOperationsTests.cpp
          ${_cm}/tests/RegistrationAndRoutinesTests.cpp
          ${_cm}/tests/CallAudioDriverTests.cpp
          ${_cm}/tests/MavServiceDriverTests.cpp
          ${_cm}/tests/AlternateCallListTests.cpp
          ${_cm}/tests/USSDServiceTests.cpp
          ${_cm}/tests/EmergencyCallManagerTests.cpp
          ${_cm}/tests/CallControllerEmergencyTests.cpp
          ${_cm}/tests/IMSCommandDriverTests.cpp
          ${_cm}/tests/CallControllerIncomingTests.cpp
          ${_cm}/tests/CallNotificationsHandlerTests.cpp
          ${_cm}/tests/DtmfDigitQueueTests.cpp
  DEPS Telvane_whole)

# The IMS agent stand-in: its own program, on the agent's QPC name.
add_library(fake_ims_agent_lib STATIC ${_cm}/FakeImsAgent/FakeImsAgentService.cpp)
target_include_directories(fake_ims_agent_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(fake_ims_agent_lib PUBLIC kestros::qpc kestros::notify kestros::dispatch kestros::log)
add_executable(fake-ims-agent ${_cm}/FakeImsAgent/main.cpp)
target_link_libraries(fake-ims-agent PRIVATE fake_ims_agent_lib kestros::runloop)
set_target_properties(fake-ims-agent PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# A client that prints the telephony daemon's client events, for trying calls by hand.
add_executable(call-event-listener ${_cm}/FakeImsAgent/CallEventListener.cpp)
target_include_directories(call-event-listener PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(call-event-listener PRIVATE kestros::qpc kestros::dispatch)
set_target_properties(call-event-listener PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(Telvane_ims_agent_tests
  SOURCES ${_cm}/tests/ImsAgentWireTests.cpp
          ${_cm}/tests/ImsAgentClientTests.cpp
          ${_cm}/tests/ImsAuthRecordsTests.cpp
  DEPS Telvane_whole fake_ims_agent_lib)

# A paired wrist device's emergency call over Wi-Fi: the daemon and the stand-in agent under the
# launcher, the relay account provisioned on the root first.
kestros_test(Telvane_emergency_call_process_tests
  SOURCES ${_cm}/tests/EmergencyCallProcessTests.cpp
  DEPS Telvane_lib kestros::launch kestros::qpc)
if(TARGET Telvane_emergency_call_process_tests)
  target_compile_definitions(Telvane_emergency_call_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             FAKE_IMS_AGENT_BINARY="$<TARGET_FILE:fake-ims-agent>"
                             FAKE_COEX_BINARY="$<TARGET_FILE:fake-coex-server>")
  add_dependencies(Telvane_emergency_call_process_tests Telvane fake-ims-agent fake-coex-server)
endif()

kestros_fuzz(Telvane_call_command_fuzz
  SOURCES ${_cm}/fuzz/CallCommandFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_cm}/fuzz/corpus/Telvane_call_command_fuzz)

kestros_bench(Telvane_callmodule_bench SOURCES ${_cm}/bench/CallModuleBench.cpp DEPS Telvane_whole)

kestros_fuzz(Telvane_ims_auth_records_fuzz
  SOURCES ${_cm}/fuzz/ImsAuthRecordsFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_cm}/fuzz/corpus/Telvane_ims_auth_records_fuzz)

kestros_fuzz(Telvane_ims_call_status_fuzz
  SOURCES ${_cm}/fuzz/ImsCallStatusFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_cm}/fuzz/corpus/Telvane_ims_call_status_fuzz)
