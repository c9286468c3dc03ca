# The app's root chrome and its companions: the force-press menu, the alert sheet, status-bar
# transitions, the crown zoom, the lockout screen and the wrist maps service's interface.
target_sources(PeltoMaps_lib PRIVATE
  Root/PeltoActionController.cpp
  Root/PeltoAlertSheetController.cpp
  Root/PeltoStatusBarAnimationController.cpp
  Root/PeltoCrownZoom.cpp
  Root/PeltoLockoutViewController.cpp
  Root/PeltoAppChromeViewController.cpp)
target_link_libraries(PeltoMaps_lib PUBLIC kestros::maps kestros::ui kestros::qpc kestros::activity)

kestros_test(peltomaps_root_tests
  SOURCES Root/tests/PeltoCrownZoomTests.cpp Root/tests/PeltoAlertSheetTests.cpp
    Root/tests/PeltoAppChromeTestSupport.cpp Root/tests/PeltoAppChromeViewControllerTests.cpp
    Root/tests/PeltoAppChromeLaunchTests.cpp Root/tests/PeltoAppChromeCornerAndLocateTests.cpp
  DEPS PeltoMaps_lib)
# The tests read the app's real string table.
if(TARGET peltomaps_root_tests)
  target_compile_definitions(peltomaps_root_tests PRIVATE PELTOMAPS_RESOURCES_DIR="${PELTOMAPS_RESOURCES_DIR}")
endif()
