# The headless map view with its delegate, the user-location view with the renderer's puck, and
# the user-tracking button.
target_sources(kestros_maps PRIVATE src/MapView.cpp src/UserLocationView.cpp src/UserTrackingButton.cpp)
target_link_libraries(kestros_maps PRIVATE kestros::notify)

kestros_test(kestros_maps_mapview_tests
  SOURCES tests/MapViewTests.cpp tests/MapViewLocatingTests.cpp
  DEPS kestros::maps kestros::notify kestros::ui kestros::location kestros::time kestros::plist kestros::root kestros::base)
