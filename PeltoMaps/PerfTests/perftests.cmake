# The scripted performance tests the test runner asks the app for by name: pan and zoom, circle,
# jump, switch and capture, over the renderer behind the root chrome's map view.
target_sources(PeltoMaps_lib PRIVATE PerfTests/PeltoScriptedTests.cpp PerfTests/PeltoScriptedTestService.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::scene kestros::notify kestros::root kestros::qpc)

kestros_test(peltomaps_perftests_tests
  SOURCES PerfTests/tests/PeltoScriptedTestsTests.cpp PerfTests/tests/PeltoScriptedTestServiceTests.cpp
    Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::root kestros::maps kestros::ui kestros::scene kestros::qpc)
if(TARGET peltomaps_perftests_tests)
  target_compile_definitions(peltomaps_perftests_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()

# Outside input: the test runner's requests (a name and options).
kestros_fuzz(peltomaps_scripted_test_fuzz SOURCES PerfTests/fuzz/ScriptedTestRequestFuzz.cpp DEPS PeltoMaps_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/PerfTests/fuzz/corpus/peltomaps_scripted_test_fuzz)
