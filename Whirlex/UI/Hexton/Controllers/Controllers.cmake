# The launcher's controllers: zoom sequencers and their spring, and the launcher's test settings.
set(WLX_HEXCONTROLLERS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXCONTROLLERS_DIR}/WLXIconFieldZoomAnimator.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherZoomSequencer.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherViewSettingsObserver.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherZoomTransaction.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXIconZoomCoordinators.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXGuidelToClockZoomSequencer.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXGuidelToClockTransaction.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherViewController.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXLauncherViewControllerInput.cpp
  ${WLX_HEXCONTROLLERS_DIR}/WLXAppDeleteConfirmationAlertItem.cpp)

kestros_test(Whirlex_hexton_controller_tests
  SOURCES ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomSequencerTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/LauncherSettingsTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomTransactionTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/ZoomCoordinatorTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/GuidelToClockSequencerTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/GuidelToClockTransactionTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/LauncherViewControllerTests.cpp
          ${WLX_HEXCONTROLLERS_DIR}/tests/LauncherInputTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib)
if(TARGET Whirlex_hexton_controller_tests)
  target_compile_definitions(Whirlex_hexton_controller_tests PRIVATE KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
    WLX_DEFAULT_ICON_POSITIONS="${CMAKE_SOURCE_DIR}/Whirlex/UI/Hexton/Models/Resources/DefaultIconPositions.plist")
  add_dependencies(Whirlex_hexton_controller_tests kestros-fakeapp)
endif()
# The launcher settings as another program sees them, beside the shell's other process tests.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${WLX_HEXCONTROLLERS_DIR}/tests/LauncherSettingsProcessTests.cpp)
endif()
