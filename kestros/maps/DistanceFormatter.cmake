# The instruction-distance formatter of guidance and the locale's measurement system.
target_sources(kestros_maps PRIVATE src/DistanceFormatter.cpp)
target_link_libraries(kestros_maps PRIVATE PkgConfig::ICU)

kestros_test(kestros_maps_distance_tests
  SOURCES tests/DistanceFormatterTests.cpp
  DEPS kestros::maps)
