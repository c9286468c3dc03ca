# Carrier services: the report updater.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ServerUpdater.cpp)

kestros_test(Telvane_carrier_services_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ServerUpdaterTests.cpp
  DEPS Telvane_lib kestros::entitlement_server)
