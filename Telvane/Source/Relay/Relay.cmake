# Relay calling: the data model shared by the primary and secondary controls, with its record
# exchange, the relay device's keys, certificate requests and certificates, and the nearby-device
# monitor.
find_package(OpenSSL REQUIRED)
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DrumvelDataModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NimbrelCertificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LKSProximityMonitor.cpp)
target_link_libraries(Telvane_lib PUBLIC OpenSSL::Crypto)

kestros_test(Telvane_relay_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DrumvelDataModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DrumvelSyncTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NimbrelCertificatesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LKSProximityMonitorTests.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_relay_records_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/RelayRecordsFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_relay_records_fuzz)

kestros_bench(Telvane_relay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/RelayBench.cpp DEPS Telvane_lib)
