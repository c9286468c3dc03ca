# The element manager's helpers: the rotor, the element fetcher and its utilities, text search and
# the notification router.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTRotor.cpp
  ElementManager/SPTRotor+Element.cpp
  ElementManager/SPTElementFetcher.cpp
  ElementManager/SPTElementUtilities.cpp
  ElementManager/SPTTextSearchManager.cpp
  ElementManager/SPTAXNotificationRouter.cpp)
kestros_test(spokeltouch_fetcher_utilities_tests
  SOURCES ElementManager/tests/SPTElementUtilitiesTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_text_search_tests
  SOURCES ElementManager/tests/SPTTextSearchManagerTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_router_tests
  SOURCES ElementManager/tests/SPTAXNotificationRouterTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_rotor_tests
  SOURCES ElementManager/tests/SPTRotorTests.cpp ElementManager/tests/SPTElementRotorTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_rotor_tests)
  target_compile_definitions(spokeltouch_rotor_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_fetcher_tests
  SOURCES ElementManager/tests/SPTElementFetcherTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
# Benchmark, run by hand: search latency and count rate over a 10,000-element screen.
kestros_bench(spokeltouch_fetcher_bench STATIC SOURCES ElementManager/bench/SPTElementFetcherBench.cpp DEPS SpokelTouch_lib)
