# The icon field's model: hex cells, the app graph and the stores that keep and choose its apps.
set(WLX_HEXTON_MODELS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXTON_MODELS_DIR}/WLXHex.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXObjCHex.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXHexAppGraph.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXShellResources.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXIconPositionsStore.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXUIWhirlexApplicationStore.cpp)

kestros_test(Whirlex_hexton_model_tests
  SOURCES ${WLX_HEXTON_MODELS_DIR}/tests/HexTests.cpp
          ${WLX_HEXTON_MODELS_DIR}/tests/HexAppGraphTests.cpp
          ${WLX_HEXTON_MODELS_DIR}/tests/IconPositionsStoreTests.cpp
          ${WLX_HEXTON_MODELS_DIR}/tests/ApplicationStoreTests.cpp
          ${CMAKE_SOURCE_DIR}/HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.cpp
  DEPS Whirlex_lib)
if(TARGET Whirlex_hexton_model_tests)
  target_compile_definitions(Whirlex_hexton_model_tests PRIVATE
    WLX_HEX_GRAPH_CORPUS="${WLX_HEXTON_MODELS_DIR}/fuzz/corpus/Whirlex_hex_app_graph_fuzz"
    WLX_HEX_GRAPH_GOLDEN_DIR="${WLX_HEXTON_MODELS_DIR}/tests/golden"
    KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>"
    WLX_DEFAULT_ICON_POSITIONS="${WLX_HEXTON_MODELS_DIR}/Resources/DefaultIconPositions.plist")
  add_dependencies(Whirlex_hexton_model_tests kestros-fakeapp)
endif()

kestros_fuzz(Whirlex_hex_app_graph_fuzz SOURCES ${WLX_HEXTON_MODELS_DIR}/fuzz/HexAppGraphFuzz.cpp
             ${WLX_HEXTON_MODELS_DIR}/WLXHex.cpp ${WLX_HEXTON_MODELS_DIR}/WLXObjCHex.cpp
             ${WLX_HEXTON_MODELS_DIR}/WLXHexAppGraph.cpp
             CORPUS ${WLX_HEXTON_MODELS_DIR}/fuzz/corpus/Whirlex_hex_app_graph_fuzz
             DEPS kestros::plist kestros::base)
foreach(t Whirlex_hex_app_graph_fuzz Whirlex_hex_app_graph_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()
