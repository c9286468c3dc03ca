# Trace files, the background file writer, the trace file collection and the trace interface.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TraceFileUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KernixTraceFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceFileWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMTraceFileCollection.cpp)

kestros_test(Telvane_tracefiles_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TraceFileTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TraceFileCollectionTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TraceCommonTests.cpp
  DEPS Telvane_lib)

kestros_bench(Telvane_tracefiles_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/TraceFileWriterBench.cpp
  DEPS Telvane_lib)
