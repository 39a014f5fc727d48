# The edition's identity, read from config/edition.json, for what is fixed before the program runs:
# the application id that GTK receives before it starts, and the names of the installed files.
set(_edition_file "${PROJECT_SOURCE_DIR}/config/edition.json")
file(READ "${_edition_file}" _edition)
string(JSON HALVIX_APP_ID GET "${_edition}" identifier)
string(JSON HALVIX_PRODUCT_NAME GET "${_edition}" productName)
string(JSON _package_version GET "${_edition}" package version)
if(NOT _package_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "edition: `version` (${PROJECT_VERSION}) and `package.version` (${_package_version}) differ")
endif()
if(NOT HALVIX_APP_ID MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "edition: the identifier ${HALVIX_APP_ID} cannot name a desktop entry")
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_edition_file}")
