# The audio processing graph with its simulated acoustic loopback, the measuring session's routing
# and the signal files the graph's file player reads.
target_sources(kestros_audio PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/AudioSessionRouting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AudioSignalFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProcessingGraph.cpp)

kestros_test(kestros_audio_graph_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ProcessingGraphTests.cpp
  DEPS kestros::audio kestros::root kestros::testing)
kestros_fuzz(kestros_audio_signal_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SignalFileFuzz.cpp DEPS kestros::audio
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_audio_signal_file_fuzz)
