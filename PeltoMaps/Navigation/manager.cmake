# The mirror of the phone's guidance: the companion navigation manager, its connections to the
# phone's geo relay and maps service, the directions requests and the watchdog.
target_sources(PeltoMaps_lib PRIVATE Navigation/CompanionNavigationManager.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::location kestros::qpc kestros::runloop)

kestros_test(peltomaps_navmanager_tests
  SOURCES Navigation/tests/ManagerTests.cpp Navigation/tests/ManagerTestSupport.cpp
  DEPS PeltoMaps_lib)

# Update-to-notification latency of a 300-step route (not part of the test run).
kestros_bench(peltomaps_navmanager_bench SOURCES Navigation/bench/ManagerUpdateBench.cpp DEPS PeltoMaps_lib)
