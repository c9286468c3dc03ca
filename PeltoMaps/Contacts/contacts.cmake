# Contact addresses and the wearer's own card.
target_sources(PeltoMaps_lib PRIVATE
  Contacts/PersistentAddressBookAddress.cpp
  Contacts/AddressBookAddress.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps)

kestros_test(peltomaps_contacts_tests
  SOURCES Contacts/tests/PersistentAddressBookAddressTests.cpp Contacts/tests/AddressBookAddressTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root)
if(TARGET peltomaps_contacts_tests)
  target_compile_definitions(peltomaps_contacts_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
# Outside input: stored address references (saved state, history from the phone).
kestros_fuzz(peltomaps_address_record_fuzz SOURCES Contacts/fuzz/PersistentAddressBookAddressFuzz.cpp DEPS PeltoMaps_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Contacts/fuzz/corpus/peltomaps_address_record_fuzz)
