# Messaging: the SMS transfer-layer codec, the MMS codec, the MMS centre connection.
set(_sms_common ${CMAKE_CURRENT_LIST_DIR}/../../Source/Common/Sms)
set(_mms ${CMAKE_CURRENT_LIST_DIR}/Mms)

target_sources(Telvane_lib PRIVATE
  ${_sms_common}/SmsPduDecoder.cpp
  ${_sms_common}/SmsPduEncoder.cpp
  ${_mms}/MessagingLog.cpp
  ${_mms}/MmsWire.cpp
  ${_mms}/MmsMessage.cpp
  ${_mms}/MmsPduCodec.cpp
  ${_mms}/MmsServer.cpp
  ${_mms}/MmsServerConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmsHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MmsOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmsOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FNKMessageAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MMSSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageCenterModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CellBroadcastConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmsInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PNRController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmsClientRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RestAssertionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertyCodecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientNotification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MmsPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MmsOperationWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Source/Technology/GSMModel.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::net kestros::runloop PkgConfig::ICU)

kestros_test(Telvane_sms_codec_tests
  SOURCES ${_sms_common}/tests/SmsPduDecoderTests.cpp
          ${_sms_common}/tests/SmsPduEncoderTests.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_sms_tpdu_fuzz
  SOURCES ${_sms_common}/fuzz/SmsTpduFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_sms_common}/fuzz/corpus/Telvane_sms_tpdu_fuzz)

kestros_test(Telvane_mms_codec_tests
  SOURCES ${_mms}/tests/MmsWireTests.cpp
          ${_mms}/tests/MmsMessageTests.cpp
          ${_mms}/tests/MmsPduCodecTests.cpp
  DEPS Telvane_lib)

kestros_test(Telvane_mms_connection_tests
  SOURCES ${_mms}/tests/MmsServerConnectionTests.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_mms_pdu_fuzz
  SOURCES ${_mms}/fuzz/MmsPduFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_mms}/fuzz/corpus/Telvane_mms_pdu_fuzz)

kestros_test(Telvane_sms_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GSMModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MessageStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MmsControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MmsControllerSettingsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/FNKMessageAddressTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NimbrelVVMCfgTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MMSSettingsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MessageCenterModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/CellBroadcastConfigTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SmsInterfaceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SmsClientRequestsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DebugCommandsAndAssertionsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PropertyCodecsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MmsOperationWorkerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MessageOperationTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_messaging_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/MessagingBench.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_spool_record_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SpoolRecordFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_spool_record_fuzz)
