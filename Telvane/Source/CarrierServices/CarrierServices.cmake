# Carrier services: the report updater, OMA-DM's local store and files, the subscriber identity and
# what starts with the daemon.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ServerUpdater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OMADMLocalStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OMADMFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriberIDModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierServicesStartup.cpp)

kestros_test(Telvane_carrier_services_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ServerUpdaterTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/OMADMStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SubscriberIDModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PhoneNumberRegistrationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DMManagerTests.cpp
  DEPS Telvane_lib kestros::entitlement_server)

kestros_fuzz(Telvane_omadm_store_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/OMADMStoreFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_omadm_store_fuzz)
