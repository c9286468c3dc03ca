# The shell's routine ports, their routine tables and handlers.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXMachAuthentication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXMachReplies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXRoutineCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXMachServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXServicePorts.cpp)

kestros_test(Whirlex_mach_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/RoutineCatalogueTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MachServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MachAuthenticationTests.cpp
  DEPS Whirlex_lib)

kestros_fuzz(Whirlex_routine_request_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/RoutineRequestFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_routine_request_fuzz
             DEPS Whirlex_lib)
if(TARGET Whirlex_routine_request_fuzz_replay)
  target_include_directories(Whirlex_routine_request_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(TARGET Whirlex_routine_request_fuzz)
  target_include_directories(Whirlex_routine_request_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
endif()
