# Layout changes and move-to requests; first responder, selection and value changes with the typing
# echo.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Layout.cpp
  ElementManager/SPTElementManager+Typing.cpp
  ElementManager/SPTTypingEcho.cpp)

kestros_test(spokeltouch_typing_tests
  SOURCES ElementManager/tests/SPTTypingTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_typing_selection_tests
  SOURCES ElementManager/tests/SPTTypingSelectionTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_layout_tests
  SOURCES ElementManager/tests/SPTLayoutTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
# Settling a burst of layout changes, and the typing echo's latency (outside the test run).
kestros_bench(spokeltouch_typing_bench STATIC
  SOURCES ElementManager/bench/SPTTypingBench.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_typing_bench)
  target_compile_definitions(spokeltouch_typing_bench PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# Outside input: the edited field's values and ranges, through the typing echo.
kestros_fuzz(spokeltouch_typing_echo_fuzz SOURCES ElementManager/fuzz/SPTTypingEchoFuzz.cpp DEPS SpokelTouch_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/ElementManager/fuzz/corpus/spokeltouch_typing_echo_fuzz)
foreach(t spokeltouch_typing_tests spokeltouch_typing_selection_tests spokeltouch_layout_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
  endif()
endforeach()
