# Build-time defaults of the service endpoints and keys. Each one can be
# overridden at run time by the environment variable HALVANE_<NAME>.
# An empty value means "not configured".
set(HALVANE_SETTING_NAMES
  MAKER_FILE_SERVER
  MAKER_MANIFEST_URL
  REMOTE_CONFIG_URL
  VERSION_SERVICE_URL
  VERSION_SERVICE_AES_KEY
  EVENT_REPORT_URL
  ANALYTICS_COLLECT_URL
  SKILL_REGISTRY_ORIGIN
  SKILL_REGISTRY_BACKEND
  NODE_DIST_ORIGIN
  NPM_REGISTRY
  EXTRA_CA_FILE
  NIVID_LIBRARY_DIR
  KORVEX_INSTALL_SCRIPT_URL
)

set(_entries "")
foreach(_name IN LISTS HALVANE_SETTING_NAMES)
  if(NOT DEFINED HALVANE_DEFAULT_${_name})
    set(HALVANE_DEFAULT_${_name} "" CACHE STRING "Build-time default of the setting ${_name}")
  endif()
  string(REPLACE "\\" "\\\\" _v "${HALVANE_DEFAULT_${_name}}")
  string(REPLACE "\"" "\\\"" _v "${_v}")
  string(APPEND _entries "    {\"${_name}\", \"${_v}\"},\n")
endforeach()
set(HALVANE_SETTING_ENTRIES "${_entries}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings_defaults.h.in
  ${CMAKE_BINARY_DIR}/generated/halvane_settings_defaults.h @ONLY)
