# The renderer under a map view: region with pitch and yaw, moves, the fully-drawn state and its
# notification, timed animations, map layer switches and view modes.
target_sources(kestros_maps PRIVATE src/MapLayer.cpp)

kestros_test(kestros_maps_maplayer_tests
  SOURCES tests/MapLayerTests.cpp
  DEPS kestros::maps kestros::notify kestros::ui kestros::time)
