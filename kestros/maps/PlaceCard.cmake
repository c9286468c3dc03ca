# The place card page the apps build their cards on (its sections and row cell), the shared
# location manager of the map framework and the geo services' country configuration.
target_sources(kestros_maps PRIVATE src/PlaceCard.cpp src/MapsLocationManager.cpp src/GeoCountryConfiguration.cpp)
target_link_libraries(kestros_maps PRIVATE kestros::dispatch kestros::bundle PkgConfig::ICU)

kestros_test(kestros_maps_location_tests
  SOURCES tests/MapsLocationManagerTests.cpp
  DEPS kestros::maps kestros::location kestros::dispatch)

# The row cell: its title tightened before it is cut.
kestros_test(kestros_maps_placecard_tests
  SOURCES tests/PillLabelCellTests.cpp
  DEPS kestros::maps kestros::ui)
