# The C prefixes every kit library may export: the component's, the system library's and
# one per row of cmake/models.cmake.
set(TARVIX_EXPORT_PREFIXES Orvam Sorel SYS ${TARVIX_MODULE_PREFIXES})
list(JOIN TARVIX_EXPORT_PREFIXES "_*; " TARVIX_EXPORT_PATTERNS)
set(TARVIX_EXPORT_PATTERNS "${TARVIX_EXPORT_PATTERNS}_*;")
# The version node every exported function is bound to: a program linked against the kit records it,
# and a library of another major version (another SONAME) binds its functions to its own node.
set(TARVIX_EXPORT_NODE TARVIX_${PROJECT_VERSION_MAJOR}.0)
set(TARVIX_EXPORTS_MAP ${PROJECT_BINARY_DIR}/exports.map)
configure_file(${CMAKE_CURRENT_LIST_DIR}/exports.map.in ${TARVIX_EXPORTS_MAP} @ONLY)
# From the pkg-config files' folder up to the prefix: two levels for lib/, three for a multiarch
# lib/<triplet>/ (the library directory under /usr on Debian).
file(RELATIVE_PATH TARVIX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TARVIX_PC_TO_PREFIX "${TARVIX_PC_TO_PREFIX}")

# One shared library of the kit: versioned SONAME, hidden symbols but for the
# TARVIX_API functions, installed with its pkg-config file and CMake target.
function(tarvix_add_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;LINKS;PRIVATE_LINKS;PC_REQUIRES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(Tarvix::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    # Only the documented C functions leave the library.
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # An installed library finds the kit's other libraries beside it, wherever the prefix is.
    INSTALL_RPATH "$ORIGIN")
  target_compile_definitions(${name} PRIVATE TARVIX_BUILDING)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  # Undefined symbols are an error at link time, not at the caller's load time.
  target_link_options(${name} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${TARVIX_EXPORTS_MAP})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TARVIX_EXPORTS_MAP})
  # The versioned file to run programs ("libraries"), the unversioned link to build them ("development").
  install(TARGETS ${name} EXPORT TarvixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libraries
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(TARVIX_PC_NAME ${name})
  set(TARVIX_PC_DESCRIPTION "${ARG_DESCRIPTION}")
  string(JOIN " " TARVIX_PC_REQUIRES ${ARG_PC_REQUIRES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tarvix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endfunction()
