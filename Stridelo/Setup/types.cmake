# Activity types, goals and their progress, the goal set-up model, workout descriptions,
# demonstration data and the in-session info options.
target_sources(Stridelo_lib PRIVATE
  Setup/SRLSessionActivityType.cpp
  Setup/SRLSessionGoalConfiguration.cpp
  Setup/SRLWorkoutDescriptions.cpp
  Session/SRLSessionActivityGoal.cpp
  Session/SRLSessionActivityGoalProgressTracker.cpp
  Session/SRLSessionActivityFakeDataManager.cpp
  InSession/SRLSessionInfoOption.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::health kestros::fitness kestros::prefs)

kestros_test(stridelo_types_tests
  SOURCES
    Setup/tests/TypesActivityTypeTests.cpp
    Setup/tests/TypesDescriptionsTests.cpp
    Setup/tests/TypesGoalConfigurationTests.cpp
    Setup/tests/TypesInfoOptionTests.cpp
    Session/tests/GoalsTrackerTests.cpp
    Session/tests/GoalsFakeDataTests.cpp
  DEPS Stridelo_lib)
# The tests read the app's real string table and check the fuzz seeds (no test target in the
# fuzzing build).
if(TARGET stridelo_types_tests)
  target_compile_definitions(stridelo_types_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}"
    STRIDELO_GOALS_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/Session/fuzz/corpus/stridelo_goals_archive_fuzz")
endif()

# Outside input: the recovery file's activity type, goal and tracker.
kestros_fuzz(stridelo_goals_archive_fuzz SOURCES Session/fuzz/GoalsArchiveFuzz.cpp DEPS Stridelo_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Session/fuzz/corpus/stridelo_goals_archive_fuzz)
