# The paired phone stand-in's control requests and route: read as the control service reads them,
# and the status it sends.
kestros_test(peltomaps_phonemaps_tests
  SOURCES tools/tests/PhoneMapsControlTests.cpp tools/PhoneMapsControl.cpp tools/PhoneMapsRoute.cpp
  DEPS kestros::qpc kestros::maps kestros::root)
if(TARGET peltomaps_phonemaps_tests)
  target_include_directories(peltomaps_phonemaps_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(peltomaps_phonemaps_tests PRIVATE
    GUIDANCE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/maps/fixtures/guidance"
    PHONEMAPS_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tools/fuzz/corpus/peltomaps_phonemaps_control_fuzz")
endif()

# Outside input: the control service's messages.
kestros_fuzz(peltomaps_phonemaps_control_fuzz
  SOURCES tools/fuzz/ControlRequestFuzz.cpp tools/PhoneMapsControl.cpp tools/PhoneMapsRoute.cpp
  DEPS kestros::qpc kestros::maps
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tools/fuzz/corpus/peltomaps_phonemaps_control_fuzz)
if(TARGET peltomaps_phonemaps_control_fuzz_replay)
  target_include_directories(peltomaps_phonemaps_control_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(TARGET peltomaps_phonemaps_control_fuzz)
  target_include_directories(peltomaps_phonemaps_control_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
endif()
