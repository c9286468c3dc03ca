# The data service: the controller, its connections, settings and contexts, the cell profile,
# the notification dispatch and the data timers.
set(_data ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_data}/DataTypes.cpp
  ${_data}/AccountInfo.cpp
  ${_data}/DataTimer.cpp
  ${_data}/iWLANPolicyInterface.cpp
  ${_data}/DataContext.cpp
  ${_data}/DataSettings.cpp
  ${_data}/DataConnection.cpp
  ${_data}/DataConnectionTethering.cpp
  ${_data}/TechDataDriver.cpp
  ${_data}/CellProfile.cpp
  ${_data}/DataNotificationDispatch.cpp
  ${_data}/DataServiceEntryPoints.cpp
  ${_data}/CallServiceProviderRegistry.cpp
  ${_data}/DataServiceController.cpp
  ${_data}/DataServiceControllerEvents.cpp)

kestros_test(Telvane_data_tests
  SOURCES ${_data}/tests/DataTypesTests.cpp
          ${_data}/tests/DataSettingsTests.cpp
          ${_data}/tests/DataServiceControllerTests.cpp
          ${_data}/tests/DataServiceCollocationTests.cpp
          ${_data}/tests/CellProfileTests.cpp
          ${_data}/tests/DataNotificationDispatchTests.cpp
          ${_data}/tests/PacketDataAssertionsTests.cpp
          ${_data}/tests/AccountInfoTests.cpp
          ${_data}/tests/DataServiceEventsTests.cpp
          ${_data}/tests/DataServiceDriverSideTests.cpp
          ${_data}/tests/CallServiceProviderRegistryTests.cpp
  DEPS Telvane_whole)

kestros_fuzz(Telvane_apn_record_fuzz
  SOURCES ${_data}/fuzz/ApnRecordFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_data}/fuzz/corpus/Telvane_apn_record_fuzz)

kestros_fuzz(Telvane_pnr_signature_fuzz
  SOURCES ${_data}/fuzz/PnrSignatureFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_data}/fuzz/corpus/Telvane_pnr_signature_fuzz)

kestros_fuzz(Telvane_pnr_result_fuzz
  SOURCES ${_data}/fuzz/PnrResultFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_data}/fuzz/corpus/Telvane_pnr_result_fuzz)

# A client for trying the data service by hand (asserts a context, prints data events).
add_executable(data-assertion-client ${_data}/tools/DataAssertionClient.cpp)
target_link_libraries(data-assertion-client PRIVATE kestros::qpc kestros::dispatch)
set_target_properties(data-assertion-client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_bench(Telvane_data_bench SOURCES ${_data}/bench/DataServiceBench.cpp DEPS Telvane_lib)
