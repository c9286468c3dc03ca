# The root controller: one child at a time (configuration, in-session pages, summary), the
# session, the end decision, milestones, the status-bar pulse, activity alert suppression, the
# press-force menu, the hardware button, the screen lock and the voice-assistant start.
target_sources(Stridelo_lib PRIVATE App/SRLStrideloViewController.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::wlx kestros::audio kestros::metrics kestros::health)

kestros_test(stridelo_root_tests
  SOURCES App/tests/RootEndTests.cpp App/tests/RootControlsTests.cpp App/tests/RootMetricsTests.cpp App/tests/RootScreensTests.cpp
  DEPS Stridelo_lib kestros::testing)
if(TARGET stridelo_root_tests)
  target_compile_definitions(stridelo_root_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
endif()
