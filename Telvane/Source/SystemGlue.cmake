# Observers of platform state: airplane mode, the system observer, location and the
# location-based country, the IP-telephony preferences, and the localization handler.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemObserver/PropertyBusConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemObserver/DisplayStateModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemObserver/SystemObserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AirplaneMode/AirplaneMode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AirplaneMode/PVNSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Location/FNKWifiLocationManagerWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Location/FNKLocationBasedCountryDetermination.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Location/FNKLocationManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPTelephony/TelephonyPreferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Localization/LocalizationHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/BundleTableLookups.cpp)
target_link_libraries(Telvane_lib PUBLIC
  kestros::prefs kestros::runloop kestros::notify kestros::net kestros::location kestros::qpc kestros::fku kestros::bundle)

kestros_test(Telvane_glue_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AirplaneMode/tests/AirplaneModeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemObserver/tests/SystemObserverTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Location/tests/LocationTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Localization/tests/LocalizationHandlerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IPTelephony/tests/TelephonyPreferencesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/tests/BundleTableLookupsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../Helper/Shared/Client/tests/FakeHelper.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_localization_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Localization/fuzz/LocalizationTablesFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Localization/fuzz/corpus/Telvane_localization_fuzz)
