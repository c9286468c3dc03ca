# UI triggers, usage metering and the hand-off services.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerQPCService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUITriggerLKSService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIPBMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUsageMeteringManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXVeloraServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXVeloraTaskServiceHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUIUnpairingUI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXGuidelService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUITriggerGenericAlert.cpp)

kestros_test(Whirlex_uitrigger_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GeometryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UIPBMessagesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UITriggerServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UITriggerForwardingTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UsageMeteringTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VeloraTaskServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/VeloraServicesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UnpairingUITests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GuidelServiceTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib)

kestros_fuzz(Whirlex_uipb_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/UIPBFuzz.cpp
             ${CMAKE_CURRENT_LIST_DIR}/WLXUIPBMessages.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_uipb_fuzz
             DEPS kestros::plist kestros::mach)
if(TARGET Whirlex_uipb_fuzz_replay)
  target_include_directories(Whirlex_uipb_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
elseif(TARGET Whirlex_uipb_fuzz)
  target_include_directories(Whirlex_uipb_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(TARGET Whirlex_uitrigger_tests)
  target_compile_definitions(Whirlex_uitrigger_tests PRIVATE KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>")
  add_dependencies(Whirlex_uitrigger_tests kestros-fakeapp)
endif()
