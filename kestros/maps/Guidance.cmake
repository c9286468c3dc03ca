# The phone's guidance as the wrist mirrors it: route details and status in their wire form, the
# companion steps, and the route composed from the details with its legs, ride options and match.
target_sources(kestros_maps PRIVATE src/CompanionRoute.cpp src/ComposedRoute.cpp src/GuidanceRouteFixture.cpp)

kestros_test(kestros_maps_guidance_tests
  SOURCES tests/GuidanceRouteWireTests.cpp tests/GuidanceRouteComposedTests.cpp tests/GuidanceRouteFixtureTests.cpp
  DEPS kestros::maps)
if(TARGET kestros_maps_guidance_tests)
  target_compile_definitions(kestros_maps_guidance_tests PRIVATE MAPS_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    MAPS_GUIDANCE_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/kestros_maps_companion_route_fuzz")
endif()

# The phone's route details and status, and route fixture files.
kestros_fuzz(kestros_maps_companion_route_fuzz SOURCES fuzz/CompanionRouteFuzz.cpp DEPS kestros::maps)
