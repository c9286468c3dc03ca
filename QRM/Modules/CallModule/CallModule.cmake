# The call module: records, calls and their state machines, the controller, the command drivers,
# DTMF, emergency numbers and the client events about calls.
set(_cm ${CMAKE_CURRENT_LIST_DIR})
target_sources(Telvane_lib PRIVATE
  ${_cm}/CallInfo.cpp
  ${_cm}/CallStatusState.cpp
  ${_cm}/DtmfDigitQueue.cpp
  ${_cm}/Call.cpp
  ${_cm}/DialledNumber.cpp
  ${_cm}/EmergencyNumbers.cpp
  ${_cm}/CallNotificationsHandler.cpp
  ${_cm}/CallCommandDriver.cpp
  ${_cm}/ImsCallAgent.cpp
  ${_cm}/IMSCommandDriver.cpp
  ${_cm}/CallControllerImpl.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::qmi kestros::dwx)

kestros_test(Telvane_callmodule_tests
  SOURCES ${_cm}/tests/CallRecordsTests.cpp
          ${_cm}/tests/CallStatusStateTests.cpp
          ${_cm}/tests/CallTests.cpp
          ${_cm}/tests/EmergencyNumbersTests.cpp
          ${_cm}/tests/CallControllerTests.cpp
  DEPS Telvane_whole)
