# Navigation and application views of the shell.
set(WLX_TILENAV_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_TILENAV_DIR}/WLXNavigationRequest.cpp
  ${WLX_TILENAV_DIR}/WLXTransitions.cpp
  ${WLX_TILENAV_DIR}/WLXNavigationStackController.cpp
  ${WLX_TILENAV_DIR}/WLXNavigationController.cpp
  ${WLX_TILENAV_DIR}/WLXContextSwitchTransaction.cpp
  ${WLX_TILENAV_DIR}/WLXAppPresentationTransactions.cpp
  ${WLX_TILENAV_DIR}/WLXUIMainViewController.cpp
  ${WLX_TILENAV_DIR}/WLXUITileNavigationController.cpp
  ${WLX_TILENAV_DIR}/WLXUIApplicationViewController.cpp
  ${WLX_TILENAV_DIR}/WLXModalApps.cpp
  ${WLX_TILENAV_DIR}/WLXLaunchTracker.cpp
  ${WLX_TILENAV_DIR}/WLXNavigationLog.cpp
  ${WLX_TILENAV_DIR}/WLXTileNavigationService.cpp
  ${WLX_TILENAV_DIR}/WLXActivationViews.cpp
  ${WLX_TILENAV_DIR}/WLXLaunchStatusBar.cpp
  ${WLX_TILENAV_DIR}/WLXTileViews.cpp
  ${WLX_TILENAV_DIR}/WLXAlertBackgrounds.cpp
  ${WLX_TILENAV_DIR}/WLXShapeView.cpp)

kestros_test(Whirlex_navigation_tests
  SOURCES ${WLX_TILENAV_DIR}/tests/NavigationTests.cpp
          ${WLX_TILENAV_DIR}/tests/NavigationStackTests.cpp
          ${WLX_TILENAV_DIR}/tests/ModalAppTests.cpp
          ${WLX_TILENAV_DIR}/tests/LaunchTrackerTests.cpp
          ${WLX_TILENAV_DIR}/tests/NavigationLogTests.cpp
          ${WLX_TILENAV_DIR}/tests/ActivationViewTests.cpp
          ${WLX_TILENAV_DIR}/tests/TileTests.cpp
          ${WLX_TILENAV_DIR}/tests/AlertBackgroundTests.cpp
          ${WLX_TILENAV_DIR}/tests/ApplicationViewTests.cpp
          ${WLX_TILENAV_DIR}/tests/ContextSwitchTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib)
if(TARGET Whirlex_navigation_tests)
  # An activation-view plug-in takes the platform code from the program that loads it.
  add_library(Whirlex_activation_view_plugin MODULE ${WLX_TILENAV_DIR}/tests/plugins/ActivationViewPlugin.cpp)
  target_include_directories(Whirlex_activation_view_plugin PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/kestros/base/include ${CMAKE_SOURCE_DIR}/kestros/plist/include ${CMAKE_SOURCE_DIR}/kestros/ui/include)
  set_target_properties(Whirlex_activation_view_plugin PROPERTIES PREFIX "")
  set_target_properties(Whirlex_navigation_tests PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(Whirlex_navigation_tests PRIVATE KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
                             WLX_ACTIVATION_PLUGIN_PATH="$<TARGET_FILE:Whirlex_activation_view_plugin>")
  add_dependencies(Whirlex_navigation_tests kestros-fakeapp Whirlex_activation_view_plugin)
endif()

kestros_bench(Whirlex_navigation_bench SOURCES ${WLX_TILENAV_DIR}/bench/NavigationBench.cpp DEPS Whirlex_lib)

kestros_test(Whirlex_navigation_process_tests
  SOURCES ${WLX_TILENAV_DIR}/tests/NavigationProcessTests.cpp
  DEPS kestros::root kestros::plist kestros::qpc kestros::prefs)
if(TARGET Whirlex_navigation_process_tests)
  target_compile_definitions(Whirlex_navigation_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>")
  add_dependencies(Whirlex_navigation_process_tests Whirlex)
  target_include_directories(Whirlex_navigation_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()

kestros_test(Whirlex_navigation_screens_process_tests
  SOURCES ${WLX_TILENAV_DIR}/tests/NavigationScreensProcessTests.cpp
  DEPS kestros::root kestros::plist kestros::qpc kestros::ui kestros::prefs)
if(TARGET Whirlex_navigation_screens_process_tests)
  target_compile_definitions(Whirlex_navigation_screens_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
                             KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
                             WLX_ACTIVATION_PLUGIN_PATH="$<TARGET_FILE:Whirlex_activation_view_plugin>")
  add_dependencies(Whirlex_navigation_screens_process_tests Whirlex kestros-fakeapp Whirlex_activation_view_plugin)
  target_include_directories(Whirlex_navigation_screens_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
# The icon field driven through the platform's event injection, beside the shell's other screens.
if(TARGET Whirlex_navigation_screens_process_tests)
  target_sources(Whirlex_navigation_screens_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/Whirlex/UI/Hexton/Controllers/tests/IconFieldProcessTests.cpp)
  target_sources(Whirlex_navigation_screens_process_tests PRIVATE ${CMAKE_SOURCE_DIR}/Whirlex/Backlight/tests/ButtonListenerProcessTests.cpp)
endif()
# The clock face lent to the lock screen and given back to the tile, in the running shell.
if(TARGET Whirlex_navigation_screens_process_tests)
  target_sources(Whirlex_navigation_screens_process_tests PRIVATE ${WLX_TILENAV_DIR}/tests/ClockLoanProcessTests.cpp)
  target_link_libraries(Whirlex_navigation_screens_process_tests PRIVATE kestros::security)
endif()

kestros_fuzz(Whirlex_launch_status_bar_fuzz SOURCES ${WLX_TILENAV_DIR}/fuzz/LaunchStatusBarFuzz.cpp
             ${WLX_TILENAV_DIR}/WLXLaunchStatusBar.cpp
             CORPUS ${WLX_TILENAV_DIR}/fuzz/corpus/Whirlex_launch_status_bar_fuzz
             DEPS kestros::plist kestros::ui)
if(TARGET Whirlex_launch_status_bar_fuzz_replay)
  target_include_directories(Whirlex_launch_status_bar_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
elseif(TARGET Whirlex_launch_status_bar_fuzz)
  target_include_directories(Whirlex_launch_status_bar_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
endif()
