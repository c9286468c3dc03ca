# Test support, screenshots, metrics and maintenance services.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXStuckTransactionDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIScreenShotter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNextActivationIsForTesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIVoltrec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDiskSpaceMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNamedTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockFaceTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockFaceTestKit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGlanceScrollTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationListScrollTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNamedTestService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLWirelessDiagnosticLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXImageCacheFlusher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAddressBookResetHack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXTestDataProvider.cpp)

kestros_test(Whirlex_testing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/StuckTransactionDialogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ScreenShotterTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NextActivationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VoltrecTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DiskSpaceMonitorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NamedTestsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ClockFaceTestsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlanceScrollTestsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/WirelessDiagnosticLogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ImageCacheFlusherTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AddressBookResetTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TestDataProviderTests.cpp
  DEPS Whirlex_lib)
