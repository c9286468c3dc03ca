# The data contexts below the data service: the APN record, the link preference with its
# coexistence client, the coexistence-service stand-in, and their tests.
set(_dctx ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_dctx}/APNRecord.cpp
  ${_dctx}/DataiRatClient.cpp
  ${_dctx}/DataiRatController.cpp
  ${_dctx}/DataConnectionNetworkAgent.cpp
  ${_dctx}/DataConnectionAgentInterfaceObserver.cpp
  ${_dctx}/DataConnectionAgent.cpp
  ${_dctx}/DataCollocation.cpp
  ${_dctx}/CollocationHostInterface.cpp
  ${_dctx}/QRMPacketAddress.cpp
  ${_dctx}/USSDEvents.cpp
  ${_dctx}/PropertyReaders.cpp
  ${_dctx}/OMADMAPNStorage.cpp
  ${_dctx}/DataWifiMonitor.cpp
  ${_dctx}/CBAPNStorage.cpp
  ${_dctx}/DataConnectionKinds.cpp)

add_library(fake_coex_server_lib STATIC ${_dctx}/tools/FakeCoexServer.cpp)
target_include_directories(fake_coex_server_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(fake_coex_server_lib PUBLIC kestros::qpc kestros::dispatch)
add_executable(fake-coex-server ${_dctx}/tools/FakeCoexServerMain.cpp)
target_link_libraries(fake-coex-server PRIVATE fake_coex_server_lib kestros::runloop)
set_target_properties(fake-coex-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(Telvane_data_contexts_tests
  SOURCES ${_dctx}/tests/APNRecordTests.cpp
          ${_dctx}/tests/LinkPreferenceTests.cpp
          ${_dctx}/tests/DataConnectionAgentTests.cpp
          ${_dctx}/tests/AgentStartTests.cpp
          ${_dctx}/tests/DataCollocationTests.cpp
          ${_dctx}/tests/QRMPacketAddressTests.cpp
          ${_dctx}/tests/EventSenderTests.cpp
          ${_dctx}/tests/ReadersAndUSSDTests.cpp
          ${_dctx}/tests/OMADMAPNStorageTests.cpp
          ${_dctx}/tests/DataWifiMonitorTests.cpp
          ${_dctx}/tests/CBAPNStorageTests.cpp
          ${_dctx}/tests/DataConnectionKindsTests.cpp
          ${_dctx}/tests/DataConnectionImsEmTests.cpp
          ${_dctx}/tests/TetheringConnectionsTests.cpp
          ${_dctx}/tests/AssertionApnSwitchTests.cpp
          ${_dctx}/tests/MaxDataRateTests.cpp
          ${_dctx}/tests/EULBOAPNStorageTests.cpp
          ${_dctx}/tests/UserAPNStorageTests.cpp
  DEPS Telvane_whole fake_coex_server_lib)

kestros_fuzz(Telvane_irat_message_fuzz
  SOURCES ${_dctx}/fuzz/IRatMessageFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_dctx}/fuzz/corpus/Telvane_irat_message_fuzz)

kestros_fuzz(Telvane_oma_apn_line_fuzz
  SOURCES ${_dctx}/fuzz/OMAAPNLineFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_dctx}/fuzz/corpus/Telvane_oma_apn_line_fuzz)

kestros_fuzz(Telvane_packet_address_fuzz
  SOURCES ${_dctx}/fuzz/PacketAddressFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_dctx}/fuzz/corpus/Telvane_packet_address_fuzz)

kestros_fuzz(Telvane_property_readers_fuzz
  SOURCES ${_dctx}/fuzz/PropertyReadersFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_dctx}/fuzz/corpus/Telvane_property_readers_fuzz)

kestros_fuzz(Telvane_cb_apn_fuzz
  SOURCES ${_dctx}/fuzz/CBAPNListFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_dctx}/fuzz/corpus/Telvane_cb_apn_fuzz)

kestros_bench(Telvane_data_contexts_bench SOURCES ${_dctx}/bench/DataContextsBench.cpp DEPS Telvane_lib)
