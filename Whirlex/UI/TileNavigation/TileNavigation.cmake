# Navigation and application views of the shell.
set(WLX_TILENAV_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${WLX_TILENAV_DIR}/WLXNavigationRequest.cpp
  ${WLX_TILENAV_DIR}/WLXTransitions.cpp
  ${WLX_TILENAV_DIR}/WLXNavigationStackController.cpp
  ${WLX_TILENAV_DIR}/WLXNavigationController.cpp
  ${WLX_TILENAV_DIR}/WLXContextSwitchTransaction.cpp
  ${WLX_TILENAV_DIR}/WLXAppPresentationTransactions.cpp
  ${WLX_TILENAV_DIR}/WLXUIMainViewController.cpp
  ${WLX_TILENAV_DIR}/WLXUITileNavigationController.cpp
  ${WLX_TILENAV_DIR}/WLXUIApplicationViewController.cpp)
