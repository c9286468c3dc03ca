# The screen reader's core library: keyed worker threads with cancel masks, thread-bound one-shot
# timers, the integer-keyed map, the argument parser base and the log set-up, main-thread delayed
# calls by target and the access queue.
target_sources(kestros_accessibility PRIVATE
  src/SRThread.cpp
  src/SRTimer.cpp
  src/SRIndexMap.cpp
  src/SRLog.cpp
  src/SRArgumentParser.cpp
  src/SRDelayedCalls.cpp)

kestros_test(kestros_accessibility_srcore_tests
  SOURCES tests/SRThreadTests.cpp tests/SRTimerTests.cpp tests/SRIndexMapTests.cpp tests/SRArgumentParserTests.cpp
  tests/SRDelayedCallsTests.cpp
  DEPS kestros::accessibility kestros::log)

# Outside input: the command line the launcher starts the screen reader with.
kestros_fuzz(kestros_accessibility_argv_fuzz SOURCES fuzz/SRArgumentParserFuzz.cpp DEPS kestros::accessibility)
