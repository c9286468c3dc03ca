# Packet-data, carrier-settings, device-management, data-plan, erase and daemon-preference request
# handlers, the packet-data support functions, and the data-service pieces they reach.
set(_data_qrm ${CMAKE_CURRENT_LIST_DIR}/../../../../QRM/Modules)
target_sources(Telvane_lib PRIVATE
  ${_data_qrm}/Data/DataServiceInterface.cpp
  ${_data_qrm}/Data/PacketDataAssertions.cpp
  ${_data_qrm}/Data/PDPContexts.cpp
  ${_data_qrm}/Data/WiFiDataPath.cpp
  ${_data_qrm}/Data/CellularDataPlanManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../DeviceManagement/DMManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../DeviceManagement/DMManagerEnvironment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataRadioAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PacketDataSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PacketDataHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataPlanHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceManagementHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsEraseHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierSettingsHandlers.cpp)

kestros_test(Telvane_handlers_data_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PacketDataSupportTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PacketDataHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceManagementHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DataPlanAndEraseHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierSettingsHandlersTests.cpp
  DEPS Telvane_whole)
