# The in-session pages: the page controller with its goal ring and pro-setting metric, and the
# control page.
target_sources(Stridelo_lib PRIVATE
  InSession/SRLSessionControlInfoView.cpp
  InSession/SRLSessionInfoViewController.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness kestros::notify kestros::runloop)

kestros_test(stridelo_pages_tests
  SOURCES
    InSession/tests/PagesInfoControllerTests.cpp
    InSession/tests/PagesGoalRingTests.cpp
    InSession/tests/PagesControlViewTests.cpp
  DEPS Stridelo_lib)
# No test target in a build without tests (the fuzzing build).
if(TARGET stridelo_pages_tests)
  target_compile_definitions(stridelo_pages_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()

# A metric update to the laid-out pages, time per update (not part of the test run).
kestros_bench(stridelo_pages_bench SOURCES InSession/bench/PagesBench.cpp DEPS Stridelo_lib)
