# The calendar library (log, simulated now, time zones, preferences, counters, texts), the calendar
# UI kit's texts and representations, the remote mutator and the scripted travel engine.
target_sources(kestros_calendar PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/CalTimeZone.cpp ${CMAKE_CURRENT_LIST_DIR}/src/CalendarLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarLibrary.cpp ${CMAKE_CURRENT_LIST_DIR}/src/CalTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalEventDescription.cpp ${CMAKE_CURRENT_LIST_DIR}/src/CalendarUIKit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RemoteMutator.cpp ${CMAKE_CURRENT_LIST_DIR}/src/TravelEngine.cpp)
target_link_libraries(kestros_calendar
  PUBLIC kestros::notify kestros::dispatch
  PRIVATE kestros::keychain kestros::device kestros::prefs kestros::root kestros::log kestros::time PkgConfig::ICU)


kestros_test(kestros_calendar_library_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CalTimeZoneTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/CalendarLibraryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CalendarUIKitTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/RemoteMutatorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TravelEngineTests.cpp
  DEPS kestros::calendar kestros::notify kestros::dispatch kestros::prefs kestros::root kestros::keychain
       kestros::device kestros::log kestros::time kestros::plist kestros::testing)

# Outside input: the travel engine's fixture file.
kestros_fuzz(kestros_calendar_travel_fixture_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/TravelFixtureFuzz.cpp
  DEPS kestros::calendar kestros::plist)
