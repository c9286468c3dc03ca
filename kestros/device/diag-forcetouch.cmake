# The multitouch library's contact path (device list, contact callbacks, run-loop source) and the
# contact injection service, for the force-touch test.
target_sources(kestros_device PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/MultitouchContacts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/MultitouchInjection.cpp)

kestros_fuzz(kestros_device_contact_record_fuzz SOURCES fuzz/ContactRecordFuzz.cpp DEPS kestros::device)
kestros_fuzz(kestros_device_contact_injection_request_fuzz SOURCES fuzz/ContactInjectionRequestFuzz.cpp
  DEPS kestros::device kestros::qpc kestros::plist)

kestros_test(kestros_device_multitouch_contacts_tests
  SOURCES tests/MultitouchContactsTests.cpp tests/DeviceInfoPowerAnswersTests.cpp
  DEPS kestros::device kestros::runloop kestros::dispatch kestros::time kestros::plist kestros::root)
