# The alert manager, its engine, stack and presentation policy.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertRootViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertSoundPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDNDController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertSuppressionServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAccessibilityAssertionServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinPresenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertProviderActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertProviderSounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertProviderRealerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAppPrelauncher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUISound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXEcoModeConfirmation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WUISEcoModeConfirmationAlert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXShutdownAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertPlayerLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLWorkspaceLogFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceAlertProvider.cpp)
# Bulletin alerts sound through the platform's system sounds and tones; a local notification that
# fired for a region shows the location-use arrow.
target_link_libraries(Whirlex_lib PUBLIC kestros::audio kestros::location)

kestros_test(Whirlex_alert_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AlertEngineTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertPolicyTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertSuppressionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertWindowTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertActionsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GenericAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertSheetTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SmallAlertProviderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BaseAlertViewTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AlertDialogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SampleAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/EcoModeConfirmationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ShutdownAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SoundControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DNDControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceAlertTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/WorkspaceLogFileTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertRoutingTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib)
# The routing tests bring test applications to the front.
if(TARGET Whirlex_alert_tests)
  target_compile_definitions(Whirlex_alert_tests PRIVATE KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>")
  add_dependencies(Whirlex_alert_tests kestros-fakeapp)
endif()

# The suppression service of the running shell, seen from another process.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/AlertSuppressionProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/AccessibilityAssertionProcessTests.cpp)
  # An application's accessibility assertion, through the client library.
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::scene)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/SmallAlertProviderProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ShutdownAlertProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceAlertProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertProcessTests.cpp)
endif()
