# Guidance pictures: the step maneuver images (arrows on discs, shields, pins, the proceed glyph,
# the transport badge) and the cached transit line artwork.
target_sources(PeltoMaps_lib PRIVATE
  Navigation/StepImages.cpp
  Navigation/Artwork.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::ui)

# Redraws the named image assets of the step pictures (checked in under Resources).
add_executable(peltomaps_stepimage_assets EXCLUDE_FROM_ALL Navigation/StepImagesAssets.cpp)
target_link_libraries(peltomaps_stepimage_assets PRIVATE kestros::ui)

kestros_test(peltomaps_navpictures_tests
  SOURCES Navigation/tests/PicturesStepImagesTests.cpp Navigation/tests/PicturesArtworkTests.cpp
  DEPS PeltoMaps_lib)
# The tests read the app's real image assets and the sample guidance routes.
if(TARGET peltomaps_navpictures_tests)
  target_compile_definitions(peltomaps_navpictures_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    MAPS_GUIDANCE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/guidance")
endif()
