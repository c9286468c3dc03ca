# The installation service's own pieces in the daemon's library: install locks, the uninstalled-app
# list, the termination assertion.
target_sources(placerd_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/InstallationLocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLNUninstalledAppList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLNApplicationTerminationAssertion.cpp)
target_link_libraries(placerd_lib PUBLIC kestros::scene)

kestros_test(placerd_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/InstallationLocksTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UninstalledAppListTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ApplicationTerminationAssertionTests.cpp
  DEPS placerd_lib)
