# Helpers shared by every module and deliverable.
#
#   kestros_module(NAME SOURCES ... DEPS ... [PRIVATE_DEPS ...])
#     a platform module: library kestros_NAME (alias kestros::NAME), public headers in include/.
#   kestros_test(TARGET SOURCES ... DEPS ...)
#     a GoogleTest program registered with CTest; every test runs in its own process.
#   kestros_bench(TARGET SOURCES ... DEPS ...)
#     a Google Benchmark program, not part of the test run.
#   kestros_fuzz(TARGET SOURCES ... DEPS ... [CORPUS dir])
#     a libFuzzer harness (LLVMFuzzerTestOneInput) with its seed corpus (default: corpus/<TARGET>
#     beside the harness). The test run replays the corpus through it; scripts/fuzz builds it with
#     clang's libFuzzer.

# Build time. Test programs and the telephony daemon's library precompile the headers nearly all
# of their files include (the standard library, fmt; GoogleTest for tests; Boost.Signals2 in the
# daemon), instead of parsing them again in every file. The platform modules do not: their files
# parse little, and a module's few files would not win back the cost of its header (several
# seconds, most of it debug information). ccache is told to accept precompiled headers, else it
# would compile every such file uncached.
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()
# Off by default: each header is ~150 MB per target, and ccache shares no hits across clones.
option(KESTROS_PCH "Precompiled headers per target" OFF)
set(KESTROS_PCH_COMMON <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <string_view> <utility> <vector> <fmt/format.h>)

function(kestros_precompile target)
  if(NOT KESTROS_PCH)
    return()
  endif()
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources count)
  if(count LESS 3)
    return()  # building the header would cost more than it saves
  endif()
  set(headers ${KESTROS_PCH_COMMON})
  if(P_TEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  if(dir MATCHES "/(Telvane|QRM)(/|$)")
    list(APPEND headers <boost/signals2.hpp>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Targets made without the helpers below (the telephony daemon's library) get theirs at the end
# of the configuration.
function(kestros_precompile_remaining)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(done ${t} KESTROS_PCH_DONE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT done)
        kestros_precompile(${t})
      endif()
    endforeach()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestros_precompile_remaining)

# A sanitizer report fails the test even when the process exits 0 (reports printed at exit).
set(KESTROS_SANITIZER_REPORT
    "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error: |WARNING: ThreadSanitizer|ThreadSanitizer: reported")

function(kestros_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target kestros_${name})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads PRIVATE ${M_PRIVATE_DEPS})
    set_target_properties(${target} PROPERTIES KESTROS_PCH_DONE ON)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  add_library(kestros::${name} ALIAS ${target})
endfunction()

function(kestros_test target)
  if(NOT KESTROS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_DEPS} kestros::testing GTest::gmock GTest::gtest_main)
  # Test programs gain nothing from -O2's costlier passes, which were most of their compile time.
  # (The sanitizer builds use -O1 throughout.)
  if(NOT KESTROS_SANITIZE AND NOT KESTROS_FUZZ)
    target_compile_options(${target} PRIVATE -O1)
  endif()
  kestros_precompile(${target} TEST)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
  # The whole program again as one process in shuffled order, so that no state outlives a test.
  add_test(NAME ${target}_shuffled COMMAND ${target} --gtest_shuffle --gtest_repeat=8 --gtest_brief=1)
  set_tests_properties(${target}_shuffled PROPERTIES LABELS shuffled TIMEOUT 1200
                       FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
endfunction()

function(kestros_bench target)
  if(NOT KESTROS_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

function(kestros_fuzz target)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  endif()
  # Harnesses share kestros/testing/fuzz/FuzzSupport.h (device root, clock, quiet log).
  set(support ${PROJECT_SOURCE_DIR}/kestros/testing/fuzz)
  if(KESTROS_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_include_directories(${target} PRIVATE ${support})
    target_link_libraries(${target} PRIVATE ${F_DEPS} kestros::root kestros::time kestros::log)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY KESTROS_FUZZ_TARGETS "${target}=${F_CORPUS}")
  elseif(KESTROS_BUILD_TESTS)
    add_executable(${target}_replay ${F_SOURCES} ${support}/ReplayMain.cpp)
    target_include_directories(${target}_replay PRIVATE ${support})
    target_link_libraries(${target}_replay PRIVATE ${F_DEPS} kestros::root kestros::time kestros::log)
    add_test(NAME ${target}_corpus COMMAND ${target}_replay ${F_CORPUS})
    set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 300
                         FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
  endif()
endfunction()
