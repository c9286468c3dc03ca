# Delta updates: the manifest, the hard-link copy and the BSDIFF40 applier, in the daemon's library.
find_package(BZip2 REQUIRED)
target_sources(placerd_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DeltaUpdate.cpp)
target_link_libraries(placerd_lib PUBLIC BZip2::BZip2)

kestros_test(placerd_delta_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DeltaUpdateTests.cpp
  DEPS placerd_lib)
kestros_fuzz(placerd_delta_manifest_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DeltaManifestFuzz.cpp DEPS placerd_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/placerd_delta_manifest_fuzz)
kestros_fuzz(placerd_bsdiff_patch_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/BsdiffPatchFuzz.cpp DEPS placerd_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/placerd_bsdiff_patch_fuzz)

kestros_bench(placerd_delta_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/DeltaUpdateBench.cpp DEPS placerd_lib)
