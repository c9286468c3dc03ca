# Request handlers of the call model, audio, carrier bundles, registration and capabilities, the
# test utility plug-in and the heart-beat timer, plus the neighbour services they call.
set(_calls_top ${CMAKE_CURRENT_LIST_DIR}/../../../..)
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CallsRequestArgs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallsRadioAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallModelHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistrationHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestUtilPlugin.cpp
  ${_calls_top}/QRM/Modules/CallModule/CallController.cpp
  ${_calls_top}/QRM/Modules/CallModule/AlternateCallList.cpp
  ${_calls_top}/QRM/Modules/Common/BasebandSettingsModel.cpp
  ${_calls_top}/QRM/Modules/Common/PhoneServicesInterface.cpp
  ${_calls_top}/QRM/Modules/Common/SpecialNumbers.cpp
  ${_calls_top}/QRM/Modules/Registration/RegistrationInterface.cpp
  ${_calls_top}/QRM/Modules/Registration/CapabilitiesHandler.cpp
  ${_calls_top}/QRM/Modules/Data/MaxDataRateManager.cpp
  ${_calls_top}/QRM/Modules/Data/RoamingHandler.cpp
  ${_calls_top}/QRM/Modules/Data/DataServiceQueries.cpp
  ${_calls_top}/QRM/Modules/Data/CFRunLoopEventSender.cpp
  ${_calls_top}/QRM/Modules/Data/QpcAssertionServer.cpp
  ${_calls_top}/QRM/Modules/SMS/MmsController.cpp
  ${_calls_top}/QRM/Modules/SMS/MmsControllerSettings.cpp
  ${_calls_top}/Telvane/Source/CarrierBundles/CarrierBundleUpdates.cpp
  ${_calls_top}/Telvane/Source/Radio/RadioAccessTechnologyMask.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::bundle kestros::prefs ${CMAKE_DL_LIBS})

if(KESTROS_BUILD_TESTS)
  # A test utility library exporting only the SMS entry point, loaded by the plug-in tests.
  add_library(calls_fake_test_util MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/FakeTestUtilLibrary.cpp)
  target_include_directories(calls_fake_test_util PRIVATE ${_calls_top})
  target_link_libraries(calls_fake_test_util PRIVATE kestros::base kestros::mach kestros::plist)
endif()

kestros_test(Telvane_handlers_calls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CallModelHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RegistrationHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TestUtilPluginTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CallsServerPathTests.cpp
          ${_calls_top}/Telvane/Helper/Shared/Client/tests/FakeHelper.cpp
  DEPS Telvane_whole)
if(TARGET Telvane_handlers_calls_tests)
  target_compile_definitions(Telvane_handlers_calls_tests PRIVATE
    CALLS_FAKE_TEST_UTIL_LIBRARY="$<TARGET_FILE:calls_fake_test_util>")
  add_dependencies(Telvane_handlers_calls_tests calls_fake_test_util)
  # The library calls back into the plug-in class defined in the program; under UBSan it also
  # needs that class's type information, so the program exports its symbols.
  set_target_properties(Telvane_handlers_calls_tests PROPERTIES ENABLE_EXPORTS ON)
endif()
