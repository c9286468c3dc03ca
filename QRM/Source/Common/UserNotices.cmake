# User notices of the radio stack: they reach the screen through the user-notification client.
target_link_libraries(Telvane_lib PUBLIC kestros::usernotif)

kestros_test(Telvane_notices_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/QRMUserNoticeTests.cpp
  DEPS Telvane_lib)
