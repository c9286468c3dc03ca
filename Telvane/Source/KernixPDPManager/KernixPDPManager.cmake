# The host side of the packet-data contexts: the APN list, the cellular services in the network
# preferences and the host interfaces published in the dynamic store.
set(_kpdp ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_kpdp}/KernixPDPConfig.cpp
  ${_kpdp}/PDPServiceEntry.cpp
  ${_kpdp}/PDPHostPlatform.cpp
  ${_kpdp}/KernixPDPManager.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::net)

kestros_test(Telvane_kernix_pdp_tests
  SOURCES ${_kpdp}/tests/KernixPDPConfigTests.cpp
          ${_kpdp}/tests/PDPServiceEntryTests.cpp
          ${_kpdp}/tests/KernixPDPManagerTests.cpp
  DEPS Telvane_whole)
