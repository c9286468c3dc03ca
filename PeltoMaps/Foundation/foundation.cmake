# Shared foundation extras, time zones and the app's string table.
target_sources(PeltoMaps_lib PRIVATE
  Foundation/MapsSharedExtras.cpp
  Foundation/MapsTimeZone.cpp)

kestros_test(peltomaps_foundation_tests
  SOURCES Foundation/tests/MapsSharedExtrasTests.cpp Foundation/tests/MapsTimeZoneTests.cpp
    Foundation/tests/MapsLocalizedStringTests.cpp
  DEPS PeltoMaps_lib kestros::prefs)
if(TARGET peltomaps_foundation_tests)
  target_compile_definitions(peltomaps_foundation_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
