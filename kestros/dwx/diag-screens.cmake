# The test screens' call-centre client (incoming calls cancel a full-screen test).
target_sources(kestros_dwx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/DWXCallCenterClient.cpp)

kestros_test(kestros_dwx_call_center_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CallCenterClientTests.cpp
  DEPS kestros::dwx kestros::testing)
