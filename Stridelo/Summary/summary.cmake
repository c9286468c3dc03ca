# The summary screen of an ended workout, its cells and the saved-workout confirmation.
target_sources(Stridelo_lib PRIVATE
  Summary/SRLSessionSummaryTableViewController.cpp
  Summary/SRLSummaryColoredDetailTableViewCell.cpp
  Summary/SRLSummaryCompletionRingTableViewCell.cpp
  Summary/SRLSummaryGoalTableViewCell.cpp
  Summary/SRLSummarySessionDateTimeTableViewCell.cpp
  Summary/SRLSummaryButtonTableViewCell.cpp
  Summary/SRLSummarySaveConfirmationView.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::scene kestros::audio)

# Redraws the check mark's frames (checked in under Resources as checkmark_NN@2x.png).
add_executable(stridelo_checkmark_frames EXCLUDE_FROM_ALL Summary/tools/CheckmarkFrames.cpp)
target_link_libraries(stridelo_checkmark_frames PRIVATE kestros::ui)

kestros_test(stridelo_summary_tests
  SOURCES Summary/tests/SummaryCellsTests.cpp Summary/tests/SummaryControllerTests.cpp
    Summary/tests/SummaryConfirmationTests.cpp Summary/tests/SummarySessionTests.cpp
  DEPS Stridelo_lib kestros::testing)
# The tests read the app's real string table and images.
if(TARGET stridelo_summary_tests)
  target_compile_definitions(stridelo_summary_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()
