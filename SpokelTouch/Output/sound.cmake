# Sound output (the sounds of the bundle and the sound component) and the output manager's volume,
# speaking rates, audio session and audio route.
set(SPT_SOUND_SOURCES
  Output/SPTSound.cpp
  Output/SPTOutputSoundComponent.cpp
  Output/SPTOutputManager+Audio.cpp)
target_sources(SpokelTouch_lib PRIVATE ${SPT_SOUND_SOURCES})

kestros_test(spokeltouch_sound_tests
  SOURCES Output/tests/SPTSoundTests.cpp Output/tests/SPTOutputManagerAudioTests.cpp
  DEPS SpokelTouch_lib)
# The bundle's own sounds are checked where they are kept.
if(TARGET spokeltouch_sound_tests)
  target_compile_definitions(spokeltouch_sound_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
