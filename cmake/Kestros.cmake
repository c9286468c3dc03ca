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
#   kestros-device
#     the target of what the device runs (the programs of bin/, the libraries of lib/), which
#     scripts/run builds.

# Build time. With KESTROS_PCH=ON, test programs and libraries precompile the headers nearly all
# of their files include (the standard library, fmt; GoogleTest for tests; Boost.Signals2 in the
# telephony daemon), instead of parsing them again in every file. There is one header per kind of
# target, built once by a small target of its own and reused by every target of that kind: a
# header is ~150 MB and several CPU seconds, so one per target cost 44 of each in a build folder.
# A reused header is valid only where the compile flags and the macros its headers look at are
# the ones it was built with (GCC's -Winvalid-pch says when not), so each kind's builder gets what
# its targets get: the test programs' -O level (kestros_test_options), fmt's and GoogleTest's
# definitions. ccache is told to accept precompiled headers, else it would compile every such file
# uncached. Paths under the
# checkout are hashed relative to it and the build folder is left out of the hash, so that clones
# and work trees share one cache. A precompiled header differs byte for byte from one compile to
# the next, but it is cached too: a folder whose header comes from the cache gets the same bytes,
# and with them every file compiled against it.
if(CCACHE_PROGRAM)
  set(KESTROS_CCACHE_ENV CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
  set(CMAKE_C_COMPILER_LAUNCHER env ${KESTROS_CCACHE_ENV} ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER env ${KESTROS_CCACHE_ENV} ${CCACHE_PROGRAM})
endif()
# The four headers take ~700 MB of a build folder and a fifth of the compile CPU off
# (-DKESTROS_PCH=OFF where the disk matters more).
option(KESTROS_PCH "Precompiled headers, one per kind of target" ON)
set(KESTROS_PCH_COMMON <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <string_view> <utility> <vector> <fmt/format.h>)

# Test programs are compiled at -O1 in the normal build and at -Og in the sanitizer builds (whose
# libraries are -Og under AddressSanitizer, -O1 under ThreadSanitizer): a test file's own code
# gains nothing from optimizing, and its instrumented code generation was most of its compile time
# (-Og: 44% less CPU for the test files than -O1, which were over half of a sanitizer build; -O0
# costs about the same CPU but leaves every check's record in, twice the object size). Line tables
# only unless KESTROS_FULL_DEBUG_INFO.
function(kestros_test_options target)
  if(KESTROS_FUZZ)
  elseif(KESTROS_SANITIZE)
    target_compile_options(${target} PRIVATE -Og)
  else()
    target_compile_options(${target} PRIVATE -O1)
  endif()
  kestros_test_debug(${target})
endfunction()

function(kestros_test_debug target)
  target_compile_options(${target} PRIVATE ${KESTROS_TEST_DEBUG})
endfunction()

# Size of a build folder. Test programs, corpus replays and benchmarks link the project's libraries
# as shared copies made from the same static archives (KESTROS_TEST_SHARED, on): a library's code
# and debug information are in the build folder once instead of once per test program (a
# telephony test program was 230 MB, 370 MB under the sanitizers). The programs themselves still
# link each deliverable's one static library. Library code is therefore position-independent;
# -fno-semantic-interposition keeps calls inside a file as direct as in a program's own code.
option(KESTROS_TEST_SHARED "Test programs, replays and benchmarks link shared copies of the libraries" ON)
if(KESTROS_FUZZ)
  set(KESTROS_TEST_SHARED OFF)
endif()
function(kestros_library_code target)
  if(KESTROS_TEST_SHARED)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
endfunction()

# The kinds: library or test program, platform or telephony daemon.
function(kestros_pch_kind out dir test)
  if(dir MATCHES "/(Telvane|QRM)(/|$)")
    set(kind telephony)
  else()
    set(kind platform)
  endif()
  if(test)
    string(APPEND kind _tests)
  endif()
  set(${out} kestros_pch_${kind} PARENT_SCOPE)
endfunction()

if(KESTROS_PCH)
  set(kinds platform telephony)
  if(KESTROS_BUILD_TESTS)
    list(APPEND kinds platform_tests telephony_tests)
  endif()
  foreach(kind IN LISTS kinds)
    set(source ${CMAKE_BINARY_DIR}/kestros-pch/${kind}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "")
    endif()
    add_library(kestros_pch_${kind} OBJECT ${source})
    set(headers ${KESTROS_PCH_COMMON})
    target_link_libraries(kestros_pch_${kind} PRIVATE fmt::fmt)
    if(kind MATCHES "_tests$")
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
      target_link_libraries(kestros_pch_${kind} PRIVATE GTest::gmock GTest::gtest)
      kestros_test_options(kestros_pch_${kind})
    endif()
    if(kind MATCHES "^telephony")
      list(APPEND headers <boost/signals2.hpp>)
    endif()
    target_precompile_headers(kestros_pch_${kind} PRIVATE ${headers})
    if(NOT kind MATCHES "_tests$")
      kestros_library_code(kestros_pch_${kind})
    endif()
  endforeach()
endif()

# Whether a target compiles with fmt's definitions (FMT_SHARED), which the headers look at: through
# its own links and what they pass on, as CMake propagates them.
function(kestros_uses_fmt target out)
  set(seen)
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo dep)
    if(dep MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET "${dep}" OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    get_target_property(real ${dep} ALIASED_TARGET)
    if(real)
      set(dep ${real})
    endif()
    if(dep STREQUAL "fmt::fmt")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(more ${dep} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

function(kestros_precompile target)
  if(NOT KESTROS_PCH)
    return()
  endif()
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  # The few bottom modules without the log have next to nothing to parse.
  kestros_uses_fmt(${target} fmt)
  if(NOT fmt)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  kestros_pch_kind(donor ${dir} "${P_TEST}")
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Every target of the build, from all its folders: for the passes at the end of the configuration.
function(kestros_all_targets out)
  set(all)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Libraries (the platform's modules, the programs' libraries) and test programs get theirs at the
# end of the configuration: libraries made without the helpers below are not missed, and every
# target a test program links exists by then.
function(kestros_precompile_remaining)
  kestros_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(test ${t} KESTROS_TEST)
    if(type STREQUAL "STATIC_LIBRARY")
      kestros_library_code(${t})
      kestros_precompile(${t})
    elseif(test)
      kestros_precompile(${t} TEST)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestros_precompile_remaining)

# The shared copies. For a project library L that a test program links, kestros_shared_L stands in
# for it: an interface target with L's usage requirements (so test files compile exactly as
# before), its links mapped the same way, and for a static L the shared library
# lib-shared/libL.so, the whole archive of L. Each library is in exactly one shared copy, so no
# state exists twice in a test program.
function(kestros_shared_item item out)
  if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
    kestros_shared_item("${CMAKE_MATCH_1}" inner)
    set(${out} "$<LINK_ONLY:${inner}>" PARENT_SCOPE)
    return()
  endif()
  # The whole archive: the shared copy holds every file of the archive anyway.
  if(item MATCHES "^\\$<LINK_LIBRARY:WHOLE_ARCHIVE,([^,>]+)>$")
    set(item ${CMAKE_MATCH_1})
  endif()
  set(${out} "${item}" PARENT_SCOPE)
  if(NOT TARGET "${item}")
    return()
  endif()
  get_target_property(real ${item} ALIASED_TARGET)
  if(NOT real)
    set(real ${item})
  endif()
  get_target_property(imported ${real} IMPORTED)
  get_target_property(global ${real} IMPORTED_GLOBAL)
  get_target_property(type ${real} TYPE)
  # An imported target seen only in its folder (pkg-config's) is copied like an interface target.
  if((imported AND (global OR NOT type STREQUAL "INTERFACE_LIBRARY"))
     OR NOT type MATCHES "^(STATIC|INTERFACE)_LIBRARY$" OR real MATCHES "^kestros_pch_")
    return()
  endif()
  string(MAKE_C_IDENTIFIER ${real} twin)
  set(twin kestros_shared_${twin})
  set(${out} ${twin} PARENT_SCOPE)
  if(TARGET ${twin})
    return()
  endif()
  add_library(${twin} INTERFACE)
  foreach(p INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
            COMPILE_FEATURES LINK_OPTIONS LINK_DIRECTORIES PRECOMPILE_HEADERS SOURCES)
    get_target_property(v ${real} INTERFACE_${p})
    if(v)
      set_property(TARGET ${twin} PROPERTY INTERFACE_${p} "${v}")
    endif()
  endforeach()
  get_target_property(deps ${real} INTERFACE_LINK_LIBRARIES)
  set(mapped)
  foreach(d IN LISTS deps)
    kestros_shared_item("${d}" m)
    list(APPEND mapped "${m}")
  endforeach()
  if(type STREQUAL "STATIC_LIBRARY")
    set(so ${twin}_so)
    set(empty ${CMAKE_BINARY_DIR}/lib-shared/empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "")
    endif()
    add_library(${so} SHARED ${empty})
    # Symbols of the libraries it uses come from their own shared copies and the test program
    # (GoogleTest is linked into the program once).
    target_link_options(${so} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:${real}>"
                        "LINKER:--no-whole-archive")
    add_dependencies(${so} ${real})
    set_target_properties(${so} PROPERTIES OUTPUT_NAME ${real} LINK_DEPENDS $<TARGET_FILE:${real}>
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib-shared)
    list(APPEND mapped ${so})
  endif()
  set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
endfunction()

function(kestros_link_shared_remaining)
  if(NOT KESTROS_TEST_SHARED)
    return()
  endif()
  set(programs)
  kestros_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(shared ${t} KESTROS_LINKS_SHARED)
    if(shared)
      list(APPEND programs ${t})
    endif()
  endforeach()
  foreach(t IN LISTS programs)
    get_target_property(deps ${t} LINK_LIBRARIES)
    set(mapped)
    foreach(d IN LISTS deps)
      kestros_shared_item("${d}" m)
      list(APPEND mapped "${m}")
    endforeach()
    set_property(TARGET ${t} PROPERTY LINK_LIBRARIES "${mapped}")
    # A shared copy names none of the libraries it uses (they are the program's to link), so the
    # program keeps them all, as it does under the sanitizers, where GCC links without --as-needed.
    target_link_options(${t} PRIVATE "LINKER:--no-as-needed")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestros_link_shared_remaining)

# A program only tests run (a peer, a client, an app a process test installs) links the shared
# copies as test programs do: a sanitizer build held each of them as a 25-50 MB static copy.
function(kestros_test_side_program)
  foreach(t IN LISTS ARGN)
    set_target_properties(${t} PROPERTIES KESTROS_LINKS_SHARED ON)
  endforeach()
endfunction()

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
  add_executable(${target} ${T_SOURCES} $<TARGET_OBJECTS:kestros_testing_main>)
  target_link_libraries(${target} PRIVATE ${T_DEPS} kestros::testing GTest::gmock)
  # Test programs gain nothing from -O2's costlier passes, which were most of their compile time.
  kestros_test_options(${target})
  set_target_properties(${target} PROPERTIES KESTROS_TEST ON KESTROS_LINKS_SHARED ON)
  # Every test in a process of its own, forked by the program from itself before any test runs
  # (TestMain.cpp), in shards of about eight tests: a process started by ctest per test paid for
  # loading the shared copies each time (the suite took 29% more CPU). The shard count comes
  # from the test macros in the sources (parameterised cases make a shard longer, not wrong).
  set(cases 0)
  set(runsPrograms OFF)
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    if(EXISTS ${src})
      file(STRINGS ${src} found REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
      list(LENGTH found n)
      math(EXPR cases "${cases} + ${n}")
      file(STRINGS ${src} harness REGEX "kestros/testing/ProcessHarness.h|kestros/launch/Launcher.h")
      if(harness)
        set(runsPrograms ON)
      endif()
    endif()
  endforeach()
  math(EXPR shards "(${cases} + 7) / 8")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  # Without the timings of an earlier run (a fresh clone) ctest starts the costliest tests first
  # by this estimate, so that the longest ones do not begin near the end and hold it up: a case
  # of a process test (a program whose files run a launcher) costs about twenty of a unit test's.
  # Such a test runs a launcher and programs beside itself: it takes two of ctest's slots, so that
  # the costliest, started together, do not crowd the cores out. (Sources a program gains later
  # with target_sources are not counted: its shards are longer, none of its tests is lost.)
  set(weight 1)
  set(slots 1)
  if(target MATCHES "process_tests$" OR runsPrograms)
    set(weight 20)
    set(slots 2)
  endif()
  math(EXPR shardCost "8 * ${weight}")
  math(EXPR shuffledCost "2 * ${cases} * ${weight}")
  foreach(shard RANGE 0 ${last})
    add_test(NAME ${target}_isolated_${shard} COMMAND ${target} --kestros_isolated=${shard}/${shards})
    # Each test is bounded at 120 s by the program itself; this bounds the shard.
    set_tests_properties(${target}_isolated_${shard} PROPERTIES LABELS isolated TIMEOUT 1500 COST ${shardCost} PROCESSORS ${slots}
                         FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
  endforeach()
  # The whole program again as one process in shuffled order, so that no state outlives a test:
  # eight shuffled passes, run as four processes of two passes each so that the largest programs
  # do not hold up the end of the suite.
  foreach(shard RANGE 1 4)
    add_test(NAME ${target}_shuffled_${shard} COMMAND ${target} --gtest_shuffle --gtest_repeat=2 --gtest_brief=1)
    set_tests_properties(${target}_shuffled_${shard} PROPERTIES LABELS shuffled TIMEOUT 600 COST ${shuffledCost} PROCESSORS ${slots}
                         FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
  endforeach()
endfunction()

function(kestros_bench target)
  if(NOT KESTROS_BUILD_BENCHMARKS)
    return()
  endif()
  # STATIC: the benchmark links the static libraries, as a program does, because what it times is
  # a program's own cost per message (in a shared copy each thread-local look is a call and each
  # call across libraries goes through the procedure table).
  cmake_parse_arguments(B "STATIC" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark)
  # kestros/testing/bench/BenchSupport.h: the load and CPU-time helpers of benchmarks with a peer.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  kestros_test_debug(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(NOT B_STATIC)
    set_target_properties(${target} PROPERTIES KESTROS_LINKS_SHARED ON)
  endif()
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
    # The replaying main is compiled once and shared by every harness (compiled with each, it was
    # over a third of their compile CPU).
    if(NOT TARGET kestros_replay_main)
      add_library(kestros_replay_main OBJECT ${support}/ReplayMain.cpp)
      kestros_test_options(kestros_replay_main)
    endif()
    add_executable(${target}_replay ${F_SOURCES} $<TARGET_OBJECTS:kestros_replay_main>)
    target_include_directories(${target}_replay PRIVATE ${support})
    target_link_libraries(${target}_replay PRIVATE ${F_DEPS} kestros::root kestros::time kestros::log)
    kestros_test_options(${target}_replay)
    set_target_properties(${target}_replay PROPERTIES KESTROS_LINKS_SHARED ON)
    add_test(NAME ${target}_corpus COMMAND ${target}_replay ${F_CORPUS})
    set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 300
                         FAIL_REGULAR_EXPRESSION "${KESTROS_SANITIZER_REPORT}")
  endif()
endfunction()

# What the device runs: every program of the build's bin folder (root install places them in the
# device root; the simulated world's servers that scripts/run starts are there too) and the
# libraries in lib/ that the programs load by their device path. scripts/run builds this target
# alone; the test programs, corpus replays and benchmarks are built by scripts/test or when asked.
function(kestros_device_target)
  set(device)
  kestros_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
      set(folder ${CMAKE_BINARY_DIR}/bin/)
    elseif(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
      set(folder ${CMAKE_BINARY_DIR}/lib/)
    else()
      continue()
    endif()
    string(FIND "${out}/" "${folder}" at)
    if(at EQUAL 0)
      list(APPEND device ${t})
    endif()
  endforeach()
  add_custom_target(kestros-device)
  add_dependencies(kestros-device ${device})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestros_device_target)
