# Output requests and actions, attributed strings and language segments, the output manager, its
# request runners, the component base, the output event map and the preference store.
target_sources(SpokelTouch_lib PRIVATE
  Output/SPTOutputAction.cpp
  Output/SPTOutputEvent.cpp
  Output/SPTAttributedString.cpp
  Output/SPTLanguageMap.cpp
  Output/SPTOutputRequest.cpp
  Output/SPTOutputRequest+Language.cpp
  Output/SPTOutputRequest+Attributed.cpp
  Output/SPTOutputComponent.cpp
  Output/SPTOutputRequestRunner.cpp
  Output/SPTOutputManager.cpp
  Output/SPTOutputWorkspaceAccess.cpp
  Output/SPTConfiguration.cpp)

kestros_test(spokeltouch_output_request_tests
  SOURCES Output/tests/SPTOutputRequestTests.cpp Output/tests/SPTOutputRequestLanguageTests.cpp
  DEPS SpokelTouch_lib)
kestros_test(spokeltouch_output_manager_tests
  SOURCES Output/tests/SPTOutputManagerTests.cpp
  DEPS SpokelTouch_lib)
# Outside input: application text and attributed strings entering requests.
kestros_fuzz(spokeltouch_output_text_fuzz SOURCES Output/fuzz/SPTOutputTextFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Output/fuzz/corpus/spokeltouch_output_text_fuzz)
