# The icon field's layouts: where each icon stands and how large it is, and the hex under a point.
set(WLX_HEXTON_LAYOUT_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_HEXTON_LAYOUT_DIR}/WLXHexLayout.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXUniformHexLayout.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpCache.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpCacheWriter.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpedHexLayout.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXInterpolatedHexLayout.cpp
  ${WLX_HEXTON_LAYOUT_DIR}/WLXOverviewHexLayout.cpp)

if(TARGET Whirlex_hexton_model_tests)
  target_sources(Whirlex_hexton_model_tests PRIVATE ${WLX_HEXTON_LAYOUT_DIR}/tests/HexLayoutTests.cpp)
  target_compile_definitions(Whirlex_hexton_model_tests PRIVATE
    WLX_WARP_CACHE_CORPUS="${WLX_HEXTON_LAYOUT_DIR}/fuzz/corpus/Whirlex_warp_cache_fuzz")
endif()

# Writes the installation's fish-eye tables into a device root (scripts/run runs it).
add_executable(whirlex-warpcache ${WLX_HEXTON_LAYOUT_DIR}/tools/WarpCacheWriter.cpp
               ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpCacheWriter.cpp ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpCache.cpp
               ${CMAKE_SOURCE_DIR}/Whirlex/UI/Hexton/Models/WLXShellResources.cpp)
target_include_directories(whirlex-warpcache PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(whirlex-warpcache PRIVATE kestros::root kestros::base kestros::bundle)
set_target_properties(whirlex-warpcache PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_fuzz(Whirlex_warp_cache_fuzz SOURCES ${WLX_HEXTON_LAYOUT_DIR}/fuzz/WarpCacheFuzz.cpp
             ${WLX_HEXTON_LAYOUT_DIR}/WLXWarpCache.cpp
             CORPUS ${WLX_HEXTON_LAYOUT_DIR}/fuzz/corpus/Whirlex_warp_cache_fuzz
             DEPS kestros::base)
foreach(t Whirlex_warp_cache_fuzz Whirlex_warp_cache_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()

kestros_bench(Whirlex_hexton_bench SOURCES ${WLX_HEXTON_LAYOUT_DIR}/bench/HextonBench.cpp DEPS Whirlex_lib)
