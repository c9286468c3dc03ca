# Input: key records, events and the command vocabulary, the event factory's touch gestures.
target_sources(SpokelTouch_lib PRIVATE
  Input/SPTKeyInfo.cpp
  Input/SPTEvent.cpp
  Input/SPTEventCommands.cpp
  Input/SPTGestureEvent.cpp
  Input/SPTEventFactory.cpp)

kestros_test(spokeltouch_input_event_tests SOURCES Input/tests/SPTEventTests.cpp DEPS SpokelTouch_lib)
kestros_test(spokeltouch_input_factory_tests SOURCES Input/tests/SPTEventFactoryTests.cpp DEPS SpokelTouch_lib)
# The cost of one touch record through the recognizer and the factory.
kestros_bench(spokeltouch_gesture_bench STATIC SOURCES Input/bench/SPTGestureBench.cpp DEPS SpokelTouch_lib kestros::root)
# From a touch record entering the event factory to the synthesizer's start, in process.
kestros_bench(spokeltouch_gesture_to_speech_bench STATIC SOURCES Input/bench/SPTGestureToSpeechBench.cpp
  DEPS SpokelTouch_lib kestros::root kestros::audio kestros::runloop)
