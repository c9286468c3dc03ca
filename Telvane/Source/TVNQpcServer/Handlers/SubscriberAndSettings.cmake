# Phone-book, subscriber, settings-model, battery and SMS, and radio request handlers, the SIM
# accessors, and the radio-stack model interfaces they reach.
set(_subscriber_qrm ${CMAKE_CURRENT_LIST_DIR}/../../../../QRM/Modules)
target_sources(Telvane_lib PRIVATE
  ${_subscriber_qrm}/Subscriber/SimModel.cpp
  ${_subscriber_qrm}/Subscriber/SubscriberUtility.cpp
  ${_subscriber_qrm}/Common/RadioModels.cpp
  ${_subscriber_qrm}/SMS/SMSModel.cpp
  ${_subscriber_qrm}/SMS/VisualVoicemailModel.cpp
  ${_subscriber_qrm}/Nimbrel/NimbrelVVMCfg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RadioModuleAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimModelAccessors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneBookHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SubscriberHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsModelHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BatteryAndSmsHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RadioHandlers.cpp)

kestros_test(Telvane_handlers_subscriber_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SimModelAccessorsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SubscriberHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SettingsModelHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BatteryAndSmsHandlersTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RadioAndPhoneBookHandlersTests.cpp
  DEPS Telvane_whole)

