# Rotor turning, the visual rotor and the setting rotors; the speech settings rotor, quick toggles
# and cues.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Rotors.cpp
  ElementManager/SPTElementManager+SpeechRotor.cpp
  ElementManager/SPTWebsiteOrigin.cpp)

kestros_test(spokeltouch_rotor_turning_tests
  SOURCES ElementManager/tests/SPTRotorTurningTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_speech_rotor_tests
  SOURCES ElementManager/tests/SPTSpeechRotorTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
foreach(test spokeltouch_rotor_turning_tests spokeltouch_speech_rotor_tests)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
  endif()
endforeach()

# The website key is cut from an address the application reports.
kestros_fuzz(spokeltouch_website_origin_fuzz SOURCES ElementManager/fuzz/SPTWebsiteOriginFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/ElementManager/fuzz/corpus/spokeltouch_website_origin_fuzz)
