# Map browsing: the default mode with its page and tracking button, the wearer's puck, the map
# view additions and the reverse-geocoded title of the area in view.
target_sources(PeltoMaps_lib PRIVATE
  Browsing/PeltoReverseGeocodeProvider.cpp
  Browsing/UserLocationView.cpp
  Browsing/PeltoUserTrackingButton.cpp
  Browsing/PeltoMapBrowsingViewController.cpp
  Browsing/ContactPickerViewControllers.cpp
  Browsing/MapsAdditions.cpp
  Browsing/PeltoMapBrowsingModeController.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::ui kestros::audio kestros::prefs kestros::scene)

kestros_test(peltomaps_browsing_tests
  SOURCES Browsing/tests/ReverseGeocodeProviderTests.cpp Browsing/tests/UserLocationViewTests.cpp
    Browsing/tests/MapsAdditionsTests.cpp Browsing/tests/MapBrowsingModeTests.cpp
    Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::root kestros::maps kestros::ui)
if(TARGET peltomaps_browsing_tests)
  target_compile_definitions(peltomaps_browsing_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
