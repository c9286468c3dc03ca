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
  DEPS Whirlex_lib)
