# The host side of the packet-data contexts: the APN list and the cellular services in the
# network preferences.
set(_kpdp ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_kpdp}/KernixPDPConfig.cpp
  ${_kpdp}/PDPServiceEntry.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::net)

kestros_test(Telvane_kernix_pdp_tests
  SOURCES ${_kpdp}/tests/KernixPDPConfigTests.cpp
          ${_kpdp}/tests/PDPServiceEntryTests.cpp
  DEPS Telvane_whole)
