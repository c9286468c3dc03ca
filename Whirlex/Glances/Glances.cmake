# Glances: their records, the manager of the list, and hosting of their view controllers.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceDisplayAssertion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceHostViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceHostManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceViewControllerFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceServiceServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusBarStateAggregator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusBarStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXMainStatusBarStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusOverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXStatusOverlayServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDockProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDockStatusViewController.cpp)

kestros_test(Whirlex_glance_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceHostingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StatusBarStateTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StatusOverlayTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DockProviderTests.cpp
  DEPS Whirlex_lib)

# The glance service of the running shell, seen from another process.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceServiceProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/StatusOverlayProcessTests.cpp)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/NightstandProcessTests.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/NightstandProcessTests.cpp TARGET_DIRECTORY Whirlex_process_tests
                              PROPERTIES COMPILE_DEFINITIONS "KESTROSCTL_PATH=\"$<TARGET_FILE:kestrosctl>\"")
  # the screenshots' PNGs are decoded to check what the screen shows
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::ui)
endif()
