# The screen reader core's gesture recognizer and its touch-record base.
target_sources(kestros_accessibility PRIVATE
  src/SRGestureEvent.cpp
  src/SRGestureRecognizer.cpp)

kestros_test(kestros_accessibility_gesture_tests SOURCES tests/SRGestureRecognizerTests.cpp DEPS kestros::accessibility)
