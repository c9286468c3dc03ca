# The app's notices: the in-app alerts that fade in over a blur of the app and out again by
# themselves, and the notes confirmed once before some first workouts.
target_sources(Stridelo_lib PRIVATE
  App/SRLAlertController.cpp
  App/SRLFirstWorkoutAlerts.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::prefs)

kestros_test(stridelo_alerts_tests
  SOURCES App/tests/AlertsControllerTests.cpp App/tests/AlertsFirstWorkoutTests.cpp
  DEPS Stridelo_lib kestros::ui kestros::fitness kestros::prefs kestros::runloop)
# The tests read the app's real string table.
if(TARGET stridelo_alerts_tests)
  target_compile_definitions(stridelo_alerts_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()

# The voice assistant's task and the app's answer between this test, as the assistant, and the
# real app under the launcher.
if(TARGET Stridelo)
  kestros_test(stridelo_alerts_process_tests
    SOURCES App/tests/AlertsAssistantTaskProcessTests.cpp
    DEPS kestros::launch kestros::plist kestros::root kestros::af kestros::qpc)
  if(TARGET stridelo_alerts_process_tests)
    target_compile_definitions(stridelo_alerts_process_tests PRIVATE STRIDELO_BINARY="$<TARGET_FILE:Stridelo>"
      KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
    add_dependencies(stridelo_alerts_process_tests Stridelo kestrosctl)
  endif()
endif()
