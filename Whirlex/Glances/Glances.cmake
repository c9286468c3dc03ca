# Glances: their records, the manager of the list, and hosting of their view controllers.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceDisplayAssertion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceHostViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceLaunchBehavior.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXPageScrollViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceAppLauncher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceDedoZeduzedeController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceAugurelController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceCoreBriselDwellRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceManagerWarmUpOperations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceTallyDPresentationRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceSwitcherViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIDismissGlanceTransaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceHostManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceViewControllerFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXPrelaunchManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceWarmUpProviders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlancePowerPreheatScheduleProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBriselAppPrelaunchForecaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAugurelUsagePrediction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXForecastScheduleProviders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXConnectionStatusManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXConnectionStatusService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUICompanionLinkStatusViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceServiceServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCClockViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockDataProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WUISStatusView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockFaceStatus.cpp

  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusBarStateAggregator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusBarStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXMainStatusBarStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusOverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusOverlayServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDockProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDockStatusViewController.cpp)
# Ranking input of the switcher goes to the prediction framework.
target_link_libraries(Whirlex_lib PUBLIC kestros::augurel kestros::activity)
# The clock face's workout fact comes from the health store.
target_link_libraries(Whirlex_lib PUBLIC kestros::health)
# The companion-link indicator asks the Bluetooth radio for its link to the phone.
target_link_libraries(Whirlex_lib PUBLIC kestros::bt)

kestros_test(Whirlex_glance_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceHostingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceHostViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceSwitcherTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PageScrollViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceViewControllerFactoryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DismissGlanceTransactionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ClockManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ClockFaceStatusTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LockScreenClockTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StatusBarStateTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StatusOverlayTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DockProviderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlancePreheatTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceLaunchAndActivityTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceRecordsTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PrelaunchManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionStatusTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ScheduleProviderTests.cpp
  DEPS Whirlex_lib)

# The glance service of the running shell, seen from another process.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceServiceProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/StatusOverlayProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/NightstandProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionStatusProcessTests.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionStatusProcessTests.cpp TARGET_DIRECTORY Whirlex_process_tests
                              PROPERTIES COMPILE_DEFINITIONS "KESTROSCTL_PATH=\"$<TARGET_FILE:kestrosctl>\"")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/NightstandProcessTests.cpp TARGET_DIRECTORY Whirlex_process_tests
                              PROPERTIES COMPILE_DEFINITIONS "KESTROSCTL_PATH=\"$<TARGET_FILE:kestrosctl>\"")
  # the screenshots' PNGs are decoded to check what the screen shows
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::ui)
endif()

# The clock face's status row of the running shell, seen through the screenshot service.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ClockFaceStatusProcessTests.cpp)
  target_link_libraries(Whirlex_process_tests PRIVATE kestros_ui)
endif()
# Glance bundles the shell loads in its tests; a plug-in takes the platform code from the program
# that loads it.
if(TARGET Whirlex_glance_tests OR TARGET Whirlex_process_tests)
  add_library(Whirlex_test_glance_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/plugins/TestGlancePlugin.cpp)
  target_include_directories(Whirlex_test_glance_plugin PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/kestros/base/include ${CMAKE_SOURCE_DIR}/kestros/plist/include ${CMAKE_SOURCE_DIR}/kestros/ui/include)
  set_target_properties(Whirlex_test_glance_plugin PROPERTIES PREFIX "")
endif()
if(TARGET Whirlex_glance_tests)
  set_target_properties(Whirlex_glance_tests PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(Whirlex_glance_tests PRIVATE WLX_TEST_GLANCE_PLUGIN="$<TARGET_FILE:Whirlex_test_glance_plugin>"
                             KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
                             WLX_GLANCES_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/Whirlex/Resources")
  add_dependencies(Whirlex_glance_tests Whirlex_test_glance_plugin kestros-fakeapp)
endif()
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceSwitcherProcessTests.cpp)
  target_compile_definitions(Whirlex_process_tests PRIVATE WLX_TEST_GLANCE_PLUGIN="$<TARGET_FILE:Whirlex_test_glance_plugin>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>" KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
                             WLX_GLANCES_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/Whirlex/Resources")
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::ui kestros::prefs)
  add_dependencies(Whirlex_process_tests Whirlex_test_glance_plugin kestrosctl kestros-fakeapp)
endif()

# The switcher on the home tile.
if(TARGET Whirlex_navigation_tests)
  target_sources(Whirlex_navigation_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceTileTests.cpp)
endif()
