# Shared helpers, display output and the shell link, the inspection server and braille output.
target_sources(SpokelTouch_lib PRIVATE
  Core/SPTHelpers.cpp
  Core/SPTDisplayManager.cpp
  Core/SPTLeapdeckConnection.cpp
  Core/SPTSystemServerInstance.cpp
  Core/SPTDebugManager.cpp
  Output/SPTBrailleManager.cpp
  Output/SPTOutputBrailleComponent.cpp)
# The main screen's size comes from the interface library's screen.
target_link_libraries(SpokelTouch_lib PUBLIC kestros::ui)

kestros_test(spokeltouch_helpers_tests SOURCES Core/tests/SPTHelpersTests.cpp DEPS SpokelTouch_lib)
if(TARGET spokeltouch_helpers_tests)
  target_compile_definitions(spokeltouch_helpers_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_display_tests SOURCES Core/tests/SPTDisplayManagerTests.cpp DEPS SpokelTouch_lib)
kestros_test(spokeltouch_inspection_tests SOURCES Core/tests/SPTSystemServerInstanceTests.cpp DEPS SpokelTouch_lib)
kestros_test(spokeltouch_braille_tests SOURCES Output/tests/SPTBrailleManagerTests.cpp DEPS SpokelTouch_lib)
if(TARGET spokeltouch_braille_tests)
  target_compile_definitions(spokeltouch_braille_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# Outside input: the payloads of inspection requests from other processes.
kestros_fuzz(spokeltouch_inspection_fuzz SOURCES Core/fuzz/SPTInspectionRequestFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Core/fuzz/corpus/spokeltouch_inspection_fuzz)
# The inspection service as another program (kestrosctl) reaches it.
kestros_test(spokeltouch_inspection_process_tests SOURCES Core/tests/SPTInspectionProcessTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_inspection_process_tests)
  target_compile_definitions(spokeltouch_inspection_process_tests PRIVATE KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
  add_dependencies(spokeltouch_inspection_process_tests kestrosctl)
endif()
