# The icon field's model: hex cells, the app graph and the stores that keep and choose its apps.
set(WLX_HEXTON_MODELS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXTON_MODELS_DIR}/WLXHex.cpp
  ${WLX_HEXTON_MODELS_DIR}/WLXObjCHex.cpp)

kestros_test(Whirlex_hexton_model_tests
  SOURCES ${WLX_HEXTON_MODELS_DIR}/tests/HexTests.cpp
  DEPS Whirlex_lib)
