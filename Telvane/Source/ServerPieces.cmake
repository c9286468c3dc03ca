# Pieces of the client service: client entitlement checkers, the service's watchdog and the
# application state monitor, with the daemon's timer service they need.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/TVNQpcServerEntitlementChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/QpcServerWatchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/AppStateMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utilities/FNKTimerService.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::qpc kestros::metrics kestros::log kestros::scene)

kestros_test(Telvane_serverpieces_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/tests/EntitlementCheckerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/tests/QpcServerWatchdogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer/tests/AppStateMonitorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Utilities/tests/FNKTimerServiceTests.cpp
  DEPS Telvane_lib)
