# Paging between pages, the start countdown, the progress banner and the page dots.
target_sources(Stridelo_lib PRIVATE
  Setup/SRLPagingTransitionController.cpp
  InSession/SRLPageControl.cpp
  InSession/SRLStartCountdownView.cpp
  InSession/SRLSessionNotificationInfoLabelView.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::audio kestros::dispatch)

kestros_test(stridelo_motion_tests
  SOURCES
    Setup/tests/PagingTransitionControllerTests.cpp
    InSession/tests/MotionPageControlTests.cpp
    InSession/tests/MotionCountdownTests.cpp
    InSession/tests/MotionBannerTests.cpp
  DEPS Stridelo_lib kestros::testing)
# The countdown reads the app's real string table.
if(TARGET stridelo_motion_tests)
  target_compile_definitions(stridelo_motion_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()
