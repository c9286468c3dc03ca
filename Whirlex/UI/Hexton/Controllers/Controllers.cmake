# The launcher's controllers: zoom sequencers and their spring, and the launcher's test settings.
set(WLX_HEXCONTROLLERS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXCONTROLLERS_DIR}/WLXIconFieldZoomAnimator.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherZoomSequencer.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherViewSettingsObserver.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherZoomTransaction.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXIconZoomCoordinators.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXGuidelToClockZoomSequencer.cpp)

kestros_test(Whirlex_hexton_controller_tests
  SOURCES ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomSequencerTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/LauncherSettingsTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomTransactionTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomCoordinatorTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/GuidelToClockSequencerTests.cpp
  DEPS Whirlex_lib)
