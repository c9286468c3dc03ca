# The goal set-up screen: its controller (pages per goal type, last workout, crown, start button,
# unit menu), the goal page view and the start button's entrance and start morph.
target_sources(Stridelo_lib PRIVATE
  Setup/SRLSessionGoalConfigurationView.cpp
  Setup/SRLSessionGoalConfigurationViewController.cpp
  Setup/SRLSessionGoalConfigurationTransitions.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::runloop kestros::dispatch)

kestros_test(stridelo_goal_tests
  SOURCES Setup/tests/GoalConfigViewTests.cpp Setup/tests/GoalConfigControllerTests.cpp
  DEPS Stridelo_lib)
# The tests read the app's real string table.
if(TARGET stridelo_goal_tests)
  target_compile_definitions(stridelo_goal_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()
