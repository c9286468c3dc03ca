# Time, distance, direction and server-formatted texts.
target_sources(PeltoMaps_lib PRIVATE Strings/MapsStringExtras.cpp)

kestros_test(peltomaps_strings_tests
  SOURCES Strings/tests/MapsStringExtrasTests.cpp Strings/tests/RouteFormattingToolsTests.cpp
  DEPS PeltoMaps_lib kestros::prefs)
if(TARGET peltomaps_strings_tests)
  target_compile_definitions(peltomaps_strings_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
# Outside input: the server's format strings and their tokens.
kestros_fuzz(peltomaps_server_string_fuzz SOURCES Strings/fuzz/ServerFormattedStringFuzz.cpp DEPS PeltoMaps_lib kestros::prefs
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Strings/fuzz/corpus/peltomaps_server_string_fuzz)
if(TARGET peltomaps_server_string_fuzz_replay)
  target_compile_definitions(peltomaps_server_string_fuzz_replay PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
if(TARGET peltomaps_server_string_fuzz)
  target_compile_definitions(peltomaps_server_string_fuzz PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
