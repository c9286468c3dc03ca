# The daemon's shared vocabulary: radio values and their names, serving cells, product
# capabilities and error names, MMI codes, the AT-library log translator and small name tables.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Radio/OperatorCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Radio/MCCAndMNC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Radio/RadioEnumerations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Radio/RegisteredNetworkInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/GsmCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/UmtsCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/LteCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/TDSCDMACell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/Cdma1xCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cells/CdmaEvdoCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capabilities/ProductCapabilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capabilities/QRMError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Capabilities/SubscriberIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Calls/CallKindNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Calls/MMIValidity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataService/DataConnectionServiceType.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceManagement/FileType.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logging/QRMLogTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utilities/FNKRootVersion.cpp)
# The log translator derives from the AT-command library's logger.
target_link_libraries(Telvane_lib PUBLIC kestros::atq)
# The data service type names and bits are the ones the daemon's clients speak.
target_link_libraries(Telvane_lib PUBLIC kestros::telephony)

kestros_test(Telvane_vocabulary_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Radio/tests/MCCAndMNCTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Radio/tests/RadioEnumerationsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Radio/tests/RegisteredNetworkInfoTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Cells/tests/ServingCellTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Capabilities/tests/ProductCapabilitiesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Capabilities/tests/QRMErrorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Capabilities/tests/SubscriberIdentityTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Calls/tests/MMIValidityTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Calls/tests/CallKindNamesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DataService/tests/NameTableTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Logging/tests/QRMLogTranslatorTests.cpp
  DEPS Telvane_lib)
