# The installation service's own pieces in the daemon's library: install locks.
target_sources(placerd_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/InstallationLocks.cpp)

kestros_test(placerd_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/InstallationLocksTests.cpp
  DEPS placerd_lib)
