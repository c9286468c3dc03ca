# The app state record: the hand-over payload and the saved state.
find_package(BZip2 REQUIRED)
target_sources(PeltoMaps_lib PRIVATE
  State/DirectionsPlan.cpp
  State/MapsActivity.cpp
  State/MapsActivityExtras.cpp
  State/MapsBzip2.cpp
  State/MapsSavedState.cpp)
# bzip2 stays inside the record's compressed form.
target_link_libraries(PeltoMaps_lib PRIVATE BZip2::BZip2)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::prefs)

kestros_test(peltomaps_state_tests
  SOURCES State/tests/MapsActivityTests.cpp State/tests/MapsActivityExtrasTests.cpp State/tests/DirectionsPlanTests.cpp
          State/tests/MapsSavedStateTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::root)
# Outside input: the hand-over payload from another device and the saved state.
kestros_fuzz(peltomaps_activity_record_fuzz SOURCES State/fuzz/MapsActivityFuzz.cpp DEPS PeltoMaps_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/State/fuzz/corpus/peltomaps_activity_record_fuzz)
# The hand-over save (50 places: assemble, encode, compress), the capped form's worst case and
# reading a payload back.
kestros_bench(peltomaps_state_bench SOURCES State/bench/MapsActivityBench.cpp DEPS PeltoMaps_lib)
