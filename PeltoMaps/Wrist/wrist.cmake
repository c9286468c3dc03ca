# The wrist chrome: the navigation controller kept in step with the mode stack, page transitions,
# the map's picture moving with its page, pass-through pages; the pins and the route line.
target_sources(PeltoMaps_lib PRIVATE
  Wrist/ChromeTransitionsLog.cpp
  Wrist/PeltoChromeViewController.cpp
  Wrist/PassThroughViewController.cpp
  Wrist/PeltoMapItemAnnotation.cpp
  Wrist/PeltoPinsController.cpp
  Wrist/PeltoPinsManager.cpp
  Wrist/PeltoRouteAnnotationManager.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::ui kestros::maps kestros::prefs kestros::location kestros::log)

kestros_test(peltomaps_wrist_tests
  SOURCES Wrist/tests/PeltoChromeViewControllerTests.cpp Wrist/tests/PeltoPinsManagerTests.cpp Wrist/tests/PeltoChromePageTransitionTests.cpp
  DEPS PeltoMaps_lib kestros::scene kestros::ui kestros::maps kestros::location kestros::prefs)
