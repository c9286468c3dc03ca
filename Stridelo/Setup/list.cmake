# The activity list: its controller (last-workout row, gradient slices, fitted names, reduced
# list, selection and cascade animations), the cascade's start layout, the rows and the
# configuration navigation from the list to the goal page.
target_sources(Stridelo_lib PRIVATE
  Setup/SRLActivityListViewController.cpp
  Setup/SRLActivityListCollectionViewCell.cpp
  Setup/SRLActivityLastWorkoutCollectionViewCell.cpp
  Setup/SRLActivityListTextSupport.cpp
  Setup/SRLCascadingActivityListLayout.cpp
  Setup/SRLGSButtonCell.cpp
  App/SRLSessionConfigurationNavigationController.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::metrics kestros::prefs PkgConfig::ICU)

kestros_test(stridelo_list_tests
  SOURCES Setup/tests/ListCellsTests.cpp Setup/tests/ListControllerTests.cpp Setup/tests/ListNavigationTests.cpp
  DEPS Stridelo_lib kestros::testing)
# The tests read the app's real string table.
if(TARGET stridelo_list_tests)
  target_compile_definitions(stridelo_list_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()

# The first frame of the activity list, with and without the fitted-font cache (not part of the
# test run).
kestros_bench(stridelo_list_bench SOURCES Setup/bench/ListBench.cpp DEPS Stridelo_lib)
