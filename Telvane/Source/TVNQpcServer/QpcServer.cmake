# The client service: the QPC server, dispatch and registry, client events, client assertions and
# the entitlements tracker.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServerEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QpcEntitlement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QpcLogMask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcAssertion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JetsamQpcAssertion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNQpcServerEntitlementsTracker.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::qpc kestros::launch kestros::metrics)

kestros_test(Telvane_qpcserver_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/QpcServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QpcServerEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QpcAssertionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QpcEntitlementsTrackerTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_qpcserver_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/QpcServerBench.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_request_dispatch_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/RequestDispatchFuzz.cpp
  DEPS Telvane_whole
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_request_dispatch_fuzz)
