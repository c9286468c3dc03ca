# The live workout session: its state machine, archive, save, end and reactivation.
target_sources(Stridelo_lib PRIVATE Session/SRLSessionActivity.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::fitness kestros::scene kestros::wlx)

kestros_test(stridelo_session_tests
  SOURCES Session/tests/ActivityTests.cpp Session/tests/ActivityRecoveryTests.cpp Session/tests/ActivityFaultsTests.cpp
  DEPS Stridelo_lib)
if(TARGET stridelo_session_tests)
  # The power log's client library goes into each test's device root; it takes the power log
  # from the test program.
  set_target_properties(stridelo_session_tests PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(stridelo_session_tests PRIVATE
    STRIDELO_POWERLOG_LIBRARY="$<TARGET_FILE:kestros_powerlog_library>"
    STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}")
  add_dependencies(stridelo_session_tests kestros_powerlog_library)
endif()
