# Moving between modes: the coordinator, the loading mode and the least of guidance it asks
# (the question to end guidance, the guidance modes; the navigation manager is in Navigation/).
target_sources(PeltoMaps_lib PRIVATE
  Coordinator/PeltoMapsLoadingModeController.cpp
  Coordinator/PeltoNavModeCoordinator.cpp
  Coordinator/PeltoChromeModeCoordinator.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::location kestros::qpc)

kestros_test(peltomaps_coordinator_tests
  SOURCES Coordinator/tests/PeltoMapsLoadingModeTests.cpp Coordinator/tests/PeltoChromeModeCoordinatorTests.cpp Coordinator/tests/PeltoChromeModeCoordinatorLaunchTests.cpp
    Root/tests/PeltoAppChromeTestSupport.cpp
  DEPS PeltoMaps_lib)
# The tests read the app's real string table.
if(TARGET peltomaps_coordinator_tests)
  target_compile_definitions(peltomaps_coordinator_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
