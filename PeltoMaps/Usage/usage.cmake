# The usage-action table and the app's usage reports through the map service.
target_sources(PeltoMaps_lib PRIVATE Usage/MapServiceMaps.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::prefs)

kestros_test(peltomaps_usage_tests
  SOURCES Usage/tests/MapServiceMapsTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root)
