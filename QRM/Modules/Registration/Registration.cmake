# The radio module and registration controller of a device without a baseband, and the
# subscriber helpers they build on.
include(${CMAKE_CURRENT_LIST_DIR}/../Subscriber/Subscriber.cmake)

target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NoBBRadioLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NoBBRegistrationController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegNotificationAssertion.cpp)

kestros_test(Telvane_registration_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/NoBBRadioLinkTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NoBBRegistrationControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CapabilitiesHandlerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RegNotificationAssertionTests.cpp
  DEPS Telvane_lib)
