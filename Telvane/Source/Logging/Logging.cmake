# The log server's writer, the minimal text log and the global log files.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GlobalLogFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMLogWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMTextLog.cpp)

kestros_test(Telvane_logging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FNKLogServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/GlobalLogFileTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_logging_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/GlobalLogBench.cpp
  DEPS Telvane_lib)
