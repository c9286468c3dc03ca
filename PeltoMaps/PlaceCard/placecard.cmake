# The place card with its travel times, the small wrapper, contacts and attribution modes, and the
# search screen's recent-directions row.
target_sources(PeltoMaps_lib PRIVATE
  PlaceCard/PeltoPlaceCardETADataSource.cpp
  PlaceCard/PeltoPlaceCardViewController.cpp
  PlaceCard/PeltoMapsWrapperModeController.cpp
  PlaceCard/PeltoDirectionsRecentTableViewCell.cpp)

kestros_test(peltomaps_placecard_tests
  SOURCES PlaceCard/tests/PeltoPlaceCardETADataSourceTests.cpp PlaceCard/tests/PeltoPlaceCardViewControllerTests.cpp
    PlaceCard/tests/PeltoDirectionsRecentTableViewCellTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root kestros::maps)
if(TARGET peltomaps_placecard_tests)
  target_compile_definitions(peltomaps_placecard_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    MAPS_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures")
endif()

# Opening a place card and going back, with layout and drawing.
kestros_bench(peltomaps_placecard_bench SOURCES PlaceCard/bench/PlaceCardBench.cpp DEPS PeltoMaps_lib)
if(TARGET peltomaps_placecard_bench)
  # The app's own bundle: the card's rows read their texts from its string table, as in the app.
  target_compile_definitions(peltomaps_placecard_bench PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
