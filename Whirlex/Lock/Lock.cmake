# The passcode lock: the device lock manager and its journal, the passcode prompt service, the
# locked-airplane-mode safeguard, and the UI lock with its lock screen.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXDeviceLockJournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDeviceLockManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXLockedAirplaneModeController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIPasscodePromptServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUILockManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXLockScreenViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBlockedViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXObliterationViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXPasscodeComplianceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUnlockCompanionViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXPasscodeComplianceViewController.cpp)

kestros_test(Whirlex_lock_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceLockJournalTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceLockManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LockedAirplaneModeTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PasscodePromptServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UILockManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BlockedViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ObliterationViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PasscodeComplianceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UnlockCompanionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PasscodeComplianceScreenTests.cpp
  DEPS Whirlex_lib)

kestros_fuzz(Whirlex_lockout_journal_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/LockoutJournalFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_lockout_journal_fuzz
             DEPS Whirlex_lib)
foreach(t Whirlex_lockout_journal_fuzz Whirlex_lockout_journal_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()

# The running shell's lockout, across a restart, as another program sees it.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/LockoutProcessTests.cpp)
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::security kestros::ui)
endif()
