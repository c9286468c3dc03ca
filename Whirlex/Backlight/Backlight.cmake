# The backlight's client services and their process tests.
if(TARGET Whirlex_process_tests AND TARGET kestrosctl)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/BacklightProcessTests.cpp
                                               ${CMAKE_CURRENT_LIST_DIR}/tests/CoverGestureProcessTests.cpp)
  target_compile_definitions(Whirlex_process_tests PRIVATE KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::prefs kestros::qpc kestros::wlx)
  add_dependencies(Whirlex_process_tests kestrosctl)
endif()

kestros_test(Whirlex_backlight_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BacklightServicesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BacklightRemoteAndStatisticsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UnblankingSynchronizationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BacklightServicesWorkspaceTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib kestros::qpc kestros::wlx)
if(TARGET Whirlex_backlight_tests)
  # The workspace fixture installs the test application.
  target_compile_definitions(Whirlex_backlight_tests PRIVATE KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>")
  add_dependencies(Whirlex_backlight_tests kestros-fakeapp)
endif()
