# Guidance pictures drawn headless: maneuver and junction arrows, road shields and transit line
# artwork.
target_sources(kestros_maps PRIVATE src/ManeuverArtwork.cpp)

kestros_test(kestros_maps_artwork_tests
  SOURCES tests/ManeuverArtworkTests.cpp
  DEPS kestros::maps kestros::ui)

# Shield texts and line colours come from the phone's route details.
kestros_fuzz(kestros_maps_artwork_fuzz SOURCES fuzz/ManeuverArtworkFuzz.cpp DEPS kestros::maps kestros::ui)
