# The brand of a build. Each value is a cache variable so one source tree builds several brands:
#   cmake -DPB_BRAND_PRODUCT_NAME="..." -DPB_BRAND_INTERNAL_NAME="..." ...
# Values left at their template placeholder get development defaults at program start.
set(PB_BRAND_PRODUCT_NAME "{product_name}" CACHE STRING "Product name")
set(PB_BRAND_INTERNAL_NAME "{internal_name}" CACHE STRING "Internal name (files, folders, User-Agent)")
set(PB_BRAND_COMPANY_NAME "{company_name}" CACHE STRING "Company name")
set(PB_BRAND_SHORT_COMPANY_NAME "Dorvik" CACHE STRING "Short company name")
set(PB_BRAND_COMPANY_COUNTRY "{company_country}" CACHE STRING "Two-letter company country code")
set(PB_BRAND_WEBSITE "{website}" CACHE STRING "Web site")
set(PB_BRAND_PORT "25503" CACHE STRING "Default server port, as decimal text")
set(PB_BRAND_DEBUG_WEBSITE "https://example.invalid/" CACHE STRING "Web site used when the brand gives none")

# The default password of the certificate vault: 32 printable ASCII characters. When the
# builder gives none, one is drawn once at configure time and kept in the cache, so every
# process built from this build folder reads the vaults it wrote.
if(NOT PB_DEFAULT_VAULT_PASSWORD)
  string(RANDOM LENGTH 32 ALPHABET "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789" _pb_pw)
  set(PB_DEFAULT_VAULT_PASSWORD "${_pb_pw}" CACHE STRING "Default certificate vault password (32 printable ASCII characters)")
endif()
string(LENGTH "${PB_DEFAULT_VAULT_PASSWORD}" _pb_pw_len)
if(NOT _pb_pw_len EQUAL 32)
  message(FATAL_ERROR "PB_DEFAULT_VAULT_PASSWORD must be 32 characters long")
endif()

# Escape for the C string literal of the generated header.
string(REPLACE "\\" "\\\\" PB_DEFAULT_VAULT_PASSWORD_C "${PB_DEFAULT_VAULT_PASSWORD}")
string(REPLACE "\"" "\\\"" PB_DEFAULT_VAULT_PASSWORD_C "${PB_DEFAULT_VAULT_PASSWORD_C}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BrandingConfig.h.in ${PROJECT_BINARY_DIR}/generated/BrandingConfig.h @ONLY)
