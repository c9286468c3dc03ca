# Guidance between the app and the paired phone's stand-in as real processes under the launcher,
# the phone scripted with kestrosctl phonemaps.
kestros_test(peltomaps_guidance_process_tests
  SOURCES App/tests/PeltoMapsGuidanceProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::qpc kestros::root kestros::ui kestros::scene kestros::notify
    kestros::location kestros::maps)
if(TARGET peltomaps_guidance_process_tests)
  target_compile_definitions(peltomaps_guidance_process_tests PRIVATE PELTOMAPS_BINARY="$<TARGET_FILE:PeltoMaps>"
    PHONEMAPS_BINARY="$<TARGET_FILE:kestros-phonemaps>" PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>"
    MAPS_SERVICE_FIXTURE="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/service.json"
    GUIDANCE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/guidance")
  target_include_directories(peltomaps_guidance_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(peltomaps_guidance_process_tests PeltoMaps kestros-phonemaps kestrosctl)
endif()
