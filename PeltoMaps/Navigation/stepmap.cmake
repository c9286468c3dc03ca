# The guidance step map page: the framed map area, the footer bar with the step's instruction, the
# scroll view whose hole lets touches through to the map, and the page itself.
target_sources(PeltoMaps_lib PRIVATE
  Navigation/PeltoNavMapRepresentationView.cpp
  Navigation/PeltoNavBarView.cpp
  Navigation/PeltoNavPassThroughScrollView.cpp
  Navigation/PeltoNavInstructionFooterView.cpp
  Navigation/PeltoNavMapViewController.cpp)

kestros_test(peltomaps_navstepmap_tests
  SOURCES Navigation/tests/StepMapTests.cpp Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib kestros::ui kestros::maps)
# The tests read the app's real string table.
if(TARGET peltomaps_navstepmap_tests)
  target_compile_definitions(peltomaps_navstepmap_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
