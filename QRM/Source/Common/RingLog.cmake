# The radio stack's ring log, its file log writer and the debug console.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QRMLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileLogWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMPolledIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMRadioModuleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMNotices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../Modules/Registration/NoBBRadioModule.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::atq)

kestros_test(Telvane_ringlog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/QRMLogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/FileLogWriterTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QRMRadioModuleInstanceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QRMNoticesTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_ringlog_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/QRMLogBench.cpp DEPS Telvane_lib)
