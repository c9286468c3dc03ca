# Client side of the helper services (root, mobile, device management).
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TVNHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNHelperRpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNHelperClient.cpp)
# The clients speak Mach routines.
target_link_libraries(Telvane_lib PUBLIC kestros::mach)

kestros_test(Telvane_helper_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/FakeHelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TVNHelperWireTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TVNHelperTests.cpp
  DEPS Telvane_lib)
