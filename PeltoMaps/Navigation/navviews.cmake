# The guidance card and the step list beside the step map page, and the overview's summary line.
target_sources(PeltoMaps_lib PRIVATE
  Navigation/PeltoNavCardView.cpp
  Navigation/PeltoNavStepListView.cpp)

kestros_test(peltomaps_navviews_tests
  SOURCES Navigation/tests/NavViewsTests.cpp Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::ui kestros::maps)
# The tests read the app's real string table.
if(TARGET peltomaps_navviews_tests)
  target_compile_definitions(peltomaps_navviews_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    MAPS_GUIDANCE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/guidance")
endif()
