# The product's portable code (standard C++ only: no Windows or wxWidgets headers) that the native
# builds, tools/publish and fuzz, compile as it is. Each adds what only it needs.
#   include(${root}/cmake/product_rules_sources.cmake)  ->  PRODUCT_RULES_SOURCES
get_filename_component(_product_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(PRODUCT_RULES_SOURCES
  ${_product_root}/common/utf8.cpp
  ${_product_root}/launcher/config/scramble_format.cpp
  ${_product_root}/launcher/update/index_file.cpp
  ${_product_root}/launcher/update/index_merge.cpp
  ${_product_root}/launcher/update/install_rules.cpp
  ${_product_root}/launcher/update/path_rules.cpp
  ${_product_root}/launcher/update/zip_entry_rules.cpp
  ${_product_root}/liveupdate/patch_rules.cpp
)
