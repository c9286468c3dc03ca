# The IMS system determination: its manager, timers, authentication manager and connectivity
# helpers.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemDeterminationManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemDeterminationRegistration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemDeterminationFeature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemDeterminationHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemDeterminationSim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImsConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IMSIdentityFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImsFeatureState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IMSAccessNetworkInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDAuthenticationManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SDRegistrationCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IMSConnectivityHelperFNK.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IMSConnectivityHelperWifi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IMSRegistrationValues.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::atq kestros::telephony)

kestros_test(Telvane_ims_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SDTimerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/IMSConnectivityHelperWifiTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/IMSConnectivityHelperFNKTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SDAuthenticationManagerTests.cpp
  DEPS Telvane_lib)

kestros_test(Telvane_ims_registration_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SDRegistrationFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SDEventFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationRegistrationTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SDAuthenticationEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/IMSRegistrationParamsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationCallEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationPowerSmsEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationFeatureEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationRelayEventTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/SystemDeterminationSimTests.cpp
  DEPS Telvane_whole fake_ims_agent_lib)

kestros_bench(Telvane_ims_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/SDRegistrationBench.cpp
  DEPS Telvane_whole fake_ims_agent_lib)

# The daemon and the stand-in agent as programs under the launcher.
kestros_test(Telvane_ims_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SDProcessTests.cpp
  DEPS kestros::launch kestros::qpc)
if(TARGET Telvane_ims_process_tests)
  target_compile_definitions(Telvane_ims_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             FAKE_IMS_AGENT_BINARY="$<TARGET_FILE:fake-ims-agent>")
  add_dependencies(Telvane_ims_process_tests Telvane fake-ims-agent)
endif()

# A wrist device paired earlier: its relay account provisioned on the root first, then the daemon
# and the stand-in agent under the launcher, registered on IMS over Wi-Fi.
kestros_test(Telvane_ims_registered_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SDRegisteredProcessTests.cpp
  DEPS Telvane_lib kestros::launch kestros::qpc)
if(TARGET Telvane_ims_registered_process_tests)
  target_compile_definitions(Telvane_ims_registered_process_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             FAKE_IMS_AGENT_BINARY="$<TARGET_FILE:fake-ims-agent>"
                             FAKE_COEX_BINARY="$<TARGET_FILE:fake-coex-server>")
  add_dependencies(Telvane_ims_registered_process_tests Telvane fake-ims-agent fake-coex-server)
endif()
