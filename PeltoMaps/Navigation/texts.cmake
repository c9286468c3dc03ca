# Guidance texts: step instructions with their shorter alternatives, step look-ups, the distance
# texts of the guidance cards, the instruction label, and the transit signs of a composed route
# with their instructions.
target_sources(PeltoMaps_lib PRIVATE
  Navigation/InstructionsDistanceText.cpp Navigation/InstructionsLayoutAwareLabel.cpp
  Navigation/InstructionsRouteDetails.cpp Navigation/InstructionsSignContents.cpp
  Navigation/TransitInstruction.cpp Navigation/TransitCompanionStep.cpp)

kestros_test(peltomaps_navtexts_tests
  SOURCES Navigation/tests/TextsDistanceTests.cpp Navigation/tests/TextsTransitTests.cpp
    Navigation/tests/TextsInstructionsTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::ui)
if(TARGET peltomaps_navtexts_tests)
  target_compile_definitions(peltomaps_navtexts_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()

# Instruction fitting per step of a long drive (outside the test run).
kestros_bench(peltomaps_navtexts_bench SOURCES Navigation/bench/InstructionsFittingBench.cpp DEPS PeltoMaps_lib)

# Outside input: the phone's route details, through the companion steps and every step's texts.
kestros_fuzz(peltomaps_navtexts_route_fuzz SOURCES Navigation/fuzz/TextsRouteFuzz.cpp DEPS PeltoMaps_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Navigation/fuzz/corpus/peltomaps_navtexts_route_fuzz)
