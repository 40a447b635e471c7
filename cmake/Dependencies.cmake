# Imported targets for the third-party libraries: zlib (Debian's mingw-w64 package), minizip,
# expat, wxWidgets base and libcurl from the prefix that scripts/build-deps.sh fills, and
# libsodium from the one scripts/build-sodium.sh fills.
if(NOT LAUNCHER_DEPS_PREFIX)
  message(FATAL_ERROR "Set LAUNCHER_DEPS_PREFIX to the prefix printed by scripts/build-deps.sh")
endif()
set(_deps ${LAUNCHER_DEPS_PREFIX})

add_library(deps_zlib INTERFACE)
target_link_libraries(deps_zlib INTERFACE z)
add_library(deps::zlib ALIAS deps_zlib)

add_library(deps_minizip STATIC IMPORTED GLOBAL)
set_target_properties(deps_minizip PROPERTIES
  IMPORTED_LOCATION ${_deps}/lib/libminizip.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include/minizip
  INTERFACE_COMPILE_DEFINITIONS "NOCRYPT;NOUNCRYPT"
  INTERFACE_LINK_LIBRARIES deps::zlib)
add_library(deps::minizip ALIAS deps_minizip)

add_library(deps_expat STATIC IMPORTED GLOBAL)
set_target_properties(deps_expat PROPERTIES
  IMPORTED_LOCATION ${_deps}/lib/libexpat.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include
  INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
add_library(deps::expat ALIAS deps_expat)

# wxWidgets: take the flags wx-config gives for the static Unicode base and XML libraries.
set(_wxconfig ${_deps}/bin/wx-config)
execute_process(COMMAND ${_wxconfig} --prefix=${_deps} --static=yes --unicode=yes --cxxflags base,xml
  OUTPUT_VARIABLE _wx_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${_wxconfig} --prefix=${_deps} --static=yes --unicode=yes --libs base,xml
  OUTPUT_VARIABLE _wx_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(_wx_cxxflags UNIX_COMMAND "${_wx_cxxflags}")
separate_arguments(_wx_libs UNIX_COMMAND "${_wx_libs}")
set(_wx_includes "")
set(_wx_defines "")
foreach(_flag IN LISTS _wx_cxxflags)
  if(_flag MATCHES "^-I(.*)")
    list(APPEND _wx_includes ${CMAKE_MATCH_1})
  elseif(_flag MATCHES "^-D(.*)")
    list(APPEND _wx_defines ${CMAKE_MATCH_1})
  endif()
endforeach()
add_library(deps_wxbase INTERFACE)
target_include_directories(deps_wxbase SYSTEM INTERFACE ${_wx_includes})
target_compile_definitions(deps_wxbase INTERFACE ${_wx_defines})
target_link_libraries(deps_wxbase INTERFACE ${_wx_libs} deps::expat deps::zlib)
add_library(deps::wxbase ALIAS deps_wxbase)

add_library(deps_curl STATIC IMPORTED GLOBAL)
set_target_properties(deps_curl PROPERTIES
  IMPORTED_LOCATION ${_deps}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32")
add_library(deps::curl ALIAS deps_curl)

# libsodium (Ed25519 signatures of update sites), static, from the prefix that
# scripts/build-sodium.sh fills.
if(NOT LAUNCHER_SODIUM_PREFIX)
  message(FATAL_ERROR "Set LAUNCHER_SODIUM_PREFIX to the prefix printed by scripts/build-sodium.sh")
endif()
add_library(deps_sodium STATIC IMPORTED GLOBAL)
set_target_properties(deps_sodium PROPERTIES
  IMPORTED_LOCATION ${LAUNCHER_SODIUM_PREFIX}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_SODIUM_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)
add_library(deps::sodium ALIAS deps_sodium)

# GoogleTest and GoogleMock from Debian's googletest sources, compiled for the target.
if(LAUNCHER_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
