# The app's shared UI pieces: layout contexts, the loading indicator and group animations.
target_sources(PeltoMaps_lib PRIVATE
  UI/MapsAutoLayoutContext.cpp
  UI/LoadingIndicatorController.cpp
  UI/PeltoLoadingIndicatorController.cpp
  UI/GroupAnimation.cpp
  UI/MapsViewExtras.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::ui kestros::wlx)

kestros_test(peltomaps_ui_tests
  SOURCES UI/tests/MapsAutoLayoutContextTests.cpp UI/tests/LoadingIndicatorControllerTests.cpp
    UI/tests/GroupAnimationTests.cpp
  DEPS PeltoMaps_lib)
