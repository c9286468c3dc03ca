# The chrome: the mode stack, the one shared map view, its insets and its delegate fan-out.
target_sources(PeltoMaps_lib PRIVATE
  Chrome/ChromeModeController.cpp
  Chrome/PeltoChromeModeController.cpp
  Chrome/ChromeViewController.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::prefs kestros::runloop kestros::ui)

kestros_test(peltomaps_chrome_tests
  SOURCES Chrome/tests/ChromeViewControllerTests.cpp
  DEPS PeltoMaps_lib kestros::prefs kestros::runloop kestros::notify)
# A push and the pop back through the chrome's transition.
kestros_bench(peltomaps_chrome_bench SOURCES Chrome/bench/ChromeTransitionBench.cpp DEPS PeltoMaps_lib)
