# Entry, application object, singleton order, setup decision and the system facade.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXSharedComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Whirlex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhirlexSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhirlexSingletons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXShellMachServicesBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXSystemApplicationMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLMediaController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXShellLayerBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhirlexEcoMode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhirlexServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLBackedUpDataStoreManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStoreDemoSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStandAloneDemoModeManager.cpp)
target_sources(Whirlex_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WLXReachability.cpp)
target_link_libraries(Whirlex_lib PUBLIC kestros::net)

kestros_test(Whirlex_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/LaunchTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LogoTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UtilitiesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MediaControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/EcoModeTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AppServicesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BackedUpDataStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/OrientationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StoreDemoTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DemoGlanceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LaunchEntryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ShellMachBackendTests.cpp
  DEPS Whirlex_lib)

# The shell's bundle as the source tree holds it.
kestros_test(Whirlex_bundle_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ShellBundleTests.cpp
  DEPS kestros::bundle kestros::launch kestros::plist kestros::root kestros::ui)
if(TARGET Whirlex_bundle_tests)
  target_compile_definitions(Whirlex_bundle_tests PRIVATE KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(KESTROS_BUILD_TESTS)
  # A plug-in takes the platform code from the shell (exported symbols), as every plug-in does.
  add_library(Whirlex_marker_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/plugins/MarkerPlugin.cpp)
  target_include_directories(Whirlex_marker_plugin PRIVATE
    $<TARGET_PROPERTY:kestros_base,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(Whirlex_marker_plugin PROPERTIES PREFIX "")
endif()
kestros_test(Whirlex_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/WhirlexProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RoutineProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NamedTestProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StoreDemoProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UITriggerRelayProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VeloraLaunchProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ShellBundleProcessTests.cpp
  DEPS kestros::wlx kestros::root kestros::plist kestros::qpc kestros::lks kestros::bundle)
if(TARGET Whirlex_process_tests)
  target_compile_definitions(Whirlex_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
                             WHIRLEX_MARKER_PLUGIN="$<TARGET_FILE:Whirlex_marker_plugin>"
                             KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(Whirlex_process_tests Whirlex Whirlex_marker_plugin)
  target_include_directories(Whirlex_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()

kestros_bench(Whirlex_launch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/WhirlexLaunchBench.cpp DEPS kestros::wlx kestros::root)
if(TARGET Whirlex_launch_bench)
  target_compile_definitions(Whirlex_launch_bench PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>")
  add_dependencies(Whirlex_launch_bench Whirlex)
endif()

# System sounds the shell layer asks for (connected to power, shutter).
target_link_libraries(Whirlex_lib PUBLIC kestros::audio)

# The Wi-Fi manager the launch configures.
target_link_libraries(Whirlex_lib PUBLIC kestros::net)

# The shell's view tree read as accessibility elements from other processes.
kestros_test(Whirlex_accessibility_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AccessibilityExportProcessTests.cpp
  DEPS kestros::accessibility kestros::root kestros::plist kestros::prefs kestros::qpc kestros::launch kestros::ui)
if(TARGET Whirlex_accessibility_process_tests)
  target_compile_definitions(Whirlex_accessibility_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>" KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(Whirlex_accessibility_process_tests Whirlex kestrosctl)
  target_include_directories(Whirlex_accessibility_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
