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
  MAKER_WEBSITE_URL
  MAKER_WEB_HOSTS
  SUPPORT_EMAIL
  ANALYTICS_MEASUREMENT_ID
  ANALYTICS_API_SECRET
  GEMINI_API_HOST
  PROVIDER_OPENAI_BASE
  PROVIDER_GEMINI_BASE
  PROVIDER_DEEPSEEK_BASE
  PROVIDER_CLAUDE_BASE
  PROVIDER_AZURE_FOUNDRY_BASE
  KORVEX_DOCS_URL
  PROVIDER_OPENAI_SIGNUP_URL
  PROVIDER_OPENAI_KEYS_URL
  PROVIDER_GEMINI_SIGNUP_URL
  PROVIDER_GEMINI_KEYS_URL
  PROVIDER_DEEPSEEK_SIGNUP_URL
  PROVIDER_DEEPSEEK_KEYS_URL
  PROVIDER_CLAUDE_SIGNUP_URL
  PROVIDER_CLAUDE_KEYS_URL
  PROVIDER_AZURE_FOUNDRY_SIGNUP_URL
)

# The settings that the page needs as well (maker hosts, analytics identifiers,
# the support address). The page is built with their build-time values and
# asks the back end (get_page_settings) for the effective ones at start, so a
# HALVANE_<NAME> override reaches it too.
#   MAKER_FILE_SERVER    base address of the maker's package files (ends with "/")
#   MAKER_MANIFEST_URL   the maker's file manifest
#   REMOTE_CONFIG_URL    the maker's remote configuration file
#   MAKER_WEBSITE_URL    origin of the maker's web site (product page at /korvex)
#   MAKER_WEB_HOSTS      further host names of the maker's sites, comma-separated
#   SUPPORT_EMAIL        the customer-service address
#   GEMINI_API_HOST      the host whose presence in a base URL selects the native
#                        generate-content dialect of API-key verification
#   PROVIDER_*_BASE      the AI providers' API origins (the page adds the paths)
#   KORVEX_DOCS_URL      origin of the Korvex documentation site (channel guides at /<locale>/channels/<id>)
#   NODE_DIST_ORIGIN     origin of the official Node.js distribution site (the
#                        deploy wizard's official route: <origin>/dist/v<ver>/...)
#   PROVIDER_*_SIGNUP_URL, PROVIDER_*_KEYS_URL
#                        the providers' sign-up and API-key pages (the model panel's
#                        links; one page serves both for Foundry)
set(HALVANE_PAGE_SETTING_NAMES
  MAKER_FILE_SERVER
  MAKER_MANIFEST_URL
  REMOTE_CONFIG_URL
  EVENT_REPORT_URL
  VERSION_SERVICE_URL
  SKILL_REGISTRY_ORIGIN
  NPM_REGISTRY
  MAKER_WEBSITE_URL
  MAKER_WEB_HOSTS
  SUPPORT_EMAIL
  ANALYTICS_MEASUREMENT_ID
  ANALYTICS_API_SECRET
  GEMINI_API_HOST
  PROVIDER_OPENAI_BASE
  PROVIDER_GEMINI_BASE
  PROVIDER_DEEPSEEK_BASE
  PROVIDER_CLAUDE_BASE
  PROVIDER_AZURE_FOUNDRY_BASE
  KORVEX_DOCS_URL
  NODE_DIST_ORIGIN
  PROVIDER_OPENAI_SIGNUP_URL
  PROVIDER_OPENAI_KEYS_URL
  PROVIDER_GEMINI_SIGNUP_URL
  PROVIDER_GEMINI_KEYS_URL
  PROVIDER_DEEPSEEK_SIGNUP_URL
  PROVIDER_DEEPSEEK_KEYS_URL
  PROVIDER_CLAUDE_SIGNUP_URL
  PROVIDER_CLAUDE_KEYS_URL
  PROVIDER_AZURE_FOUNDRY_SIGNUP_URL
)

# Defaults of the AI providers' settings: their public API origins.
set(HALVANE_DEFAULT_GEMINI_API_HOST "generativelanguage.googleapis.com" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_OPENAI_BASE "https://api.openai.com" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_GEMINI_BASE "https://generativelanguage.googleapis.com" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_DEEPSEEK_BASE "https://api.deepseek.com" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_CLAUDE_BASE "https://api.anthropic.com" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_AZURE_FOUNDRY_BASE "https://models.inference.ai.azure.com" CACHE STRING "")
set(HALVANE_DEFAULT_NODE_DIST_ORIGIN "https://nodejs.org" CACHE STRING "")
# The analytics collection endpoint is the protocol's public one (nothing is
# sent while the measurement id or the API secret is empty). A build folder
# configured before it had a default gets it too.
if(NOT HALVANE_DEFAULT_ANALYTICS_COLLECT_URL)
  set(HALVANE_DEFAULT_ANALYTICS_COLLECT_URL "https://www.google-analytics.com/mp/collect" CACHE STRING "" FORCE)
endif()
set(HALVANE_DEFAULT_PROVIDER_OPENAI_SIGNUP_URL "https://platform.openai.com/signup" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_OPENAI_KEYS_URL "https://platform.openai.com/api-keys" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_GEMINI_SIGNUP_URL "https://aistudio.google.com/" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_GEMINI_KEYS_URL "https://aistudio.google.com/app/apikey" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_DEEPSEEK_SIGNUP_URL "https://platform.deepseek.com/sign_up" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_DEEPSEEK_KEYS_URL "https://platform.deepseek.com/api_keys" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_CLAUDE_SIGNUP_URL "https://console.anthropic.com/" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_CLAUDE_KEYS_URL "https://console.anthropic.com/settings/keys" CACHE STRING "")
set(HALVANE_DEFAULT_PROVIDER_AZURE_FOUNDRY_SIGNUP_URL "https://ai.azure.com/" CACHE STRING "")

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

set(_page_entries "")
set(_page_json "{\n")
set(_sep "")
foreach(_name IN LISTS HALVANE_PAGE_SETTING_NAMES)
  string(APPEND _page_entries "    \"${_name}\",\n")
  string(REPLACE "\\" "\\\\" _v "${HALVANE_DEFAULT_${_name}}")
  string(REPLACE "\"" "\\\"" _v "${_v}")
  string(APPEND _page_json "${_sep}  \"${_name}\": \"${_v}\"")
  set(_sep ",\n")
endforeach()
string(APPEND _page_json "\n}\n")
set(HALVANE_PAGE_SETTING_ENTRIES "${_page_entries}")
# Read by the front-end build (ui/vite.config.ts).
set(HALVANE_PAGE_SETTINGS_FILE ${CMAKE_BINARY_DIR}/generated/page_settings.json)
file(CONFIGURE OUTPUT ${HALVANE_PAGE_SETTINGS_FILE} CONTENT "${_page_json}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings_defaults.h.in
  ${CMAKE_BINARY_DIR}/generated/halvane_settings_defaults.h @ONLY)
