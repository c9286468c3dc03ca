# Rotor searches and their match rules, results, echoes and counts, the item chooser and text
# search.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Search.cpp
  ElementManager/SPTElementManager+Results.cpp
  ElementManager/SPTElementManager+Chooser.cpp
  ElementManager/SPTSearchText.cpp)
kestros_test(spokeltouch_search_tests
  SOURCES ElementManager/tests/SPTSearchTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_search_tests)
  target_compile_definitions(spokeltouch_search_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_chooser_tests
  SOURCES ElementManager/tests/SPTChooserTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
if(TARGET spokeltouch_chooser_tests)
  target_compile_definitions(spokeltouch_chooser_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# The text tests over application texts (labels and values).
kestros_fuzz(spokeltouch_search_text_fuzz SOURCES ElementManager/fuzz/SPTSearchTextFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/ElementManager/fuzz/corpus/spokeltouch_search_text_fuzz)
