# Entry, application object, singleton order, setup decision and the system facade.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WLXSharedComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HDRSHLSystem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Whirlex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXShellMachServicesBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXSystemApplicationMain.cpp)

kestros_test(Whirlex_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/LaunchTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LogoTests.cpp
  DEPS Whirlex_lib)
