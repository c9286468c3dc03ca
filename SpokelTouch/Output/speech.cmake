# The speech output component and the speech text processing.
target_sources(SpokelTouch_lib PRIVATE
  Output/SPTSpeechTextProcessing.cpp
  Output/SPTOutputSpeechComponent.cpp)
kestros_test(spokeltouch_speech_tests
  SOURCES Output/tests/SPTSpeechTextProcessingTests.cpp Output/tests/SPTOutputSpeechComponentTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_speech_tests)
  target_compile_definitions(spokeltouch_speech_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# Benchmark, run by hand: the text pipeline per 1,000-character utterance.
kestros_bench(spokeltouch_speech_bench STATIC SOURCES Output/bench/SPTSpeechTextProcessingBench.cpp DEPS SpokelTouch_lib)

# Outside input: the text of any application, through the whole speech pipeline.
kestros_fuzz(spokeltouch_speech_text_fuzz SOURCES Output/fuzz/SpeechTextFuzz.cpp DEPS SpokelTouch_lib
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Output/fuzz/corpus/spokeltouch_speech_text_fuzz)
