# Debian packages of the kit, one per install component, built by CPack (`make package`: cpack in
# build-tools/). The version is the kit's (include/tarvix/version.h) with a Debian revision. What
# the packages need from Debian is computed by dpkg-shlibdeps from their binaries; what they need of
# each other comes from the table below, at this very version. Binaries are stripped and their debug
# information goes into <package>-dbgsym_<version>_<arch>.ddeb files beside the packages.
# packaging/ holds the maintainer scripts, the gateway's configuration for /etc and what Debian asks
# of a package beyond what installing puts in place (packaging/stage.cmake).

set(TARVIX_PACKAGE_MAINTAINER "Tarvix host kit maintainers <kit@tarvix.example>" CACHE STRING
    "The Maintainer field of the kit's Debian packages")
set(TARVIX_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the kit's packages")
set(tarvix_packaging ${PROJECT_SOURCE_DIR}/packaging)

# One row per package: install component, package, Debian section, the components it needs ("-").
set(TARVIX_PACKAGE_ROWS
  "libraries   libtarvix1     libs     -"
  "development libtarvix-dev  libdevel libraries"
  "tools       tarvix-tools   utils    libraries"
  "gateway     tarvix-gateway net      libraries"
  "python      python3-tarvix python   libraries"
)

# The gateway's service: its user, state folder and configuration file, as its unit names them, for
# its maintainer scripts; the configuration file is a conffile (upgrades keep the administrator's).
get_cmake_property(tarvix_components COMPONENTS)
if("gateway" IN_LIST tarvix_components)
  file(STRINGS ${PROJECT_SOURCE_DIR}/gateway/tarvix-gateway.service.in tarvix_unit
       REGEX "^(User|StateDirectory|ExecStart)=")
  string(REGEX MATCH "User=([^;]+)" matched "${tarvix_unit}")
  set(TARVIX_GATEWAY_USER ${CMAKE_MATCH_1})
  string(REGEX MATCH "StateDirectory=([^;]+)" matched "${tarvix_unit}")
  set(TARVIX_GATEWAY_STATE ${CMAKE_MATCH_1})
  string(REGEX MATCH "--config ([^ ;]+)" matched "${tarvix_unit}")
  set(TARVIX_GATEWAY_CONFIG ${CMAKE_MATCH_1})
  if(NOT TARVIX_GATEWAY_USER OR NOT TARVIX_GATEWAY_STATE OR NOT TARVIX_GATEWAY_CONFIG)
    message(FATAL_ERROR "gateway/tarvix-gateway.service.in: User=, StateDirectory= and ExecStart= "
                        "with --config are what the package is built around")
  endif()
  set(TARVIX_GATEWAY_UNIT tarvix-gateway.service)
  set(CPACK_TARVIX_CONFFILES "gateway|${tarvix_packaging}/gateway.toml|${TARVIX_GATEWAY_CONFIG}")
endif()

# Each package's description: a synopsis, then lines of at most 79 characters.
set(tarvix_description_libraries "C libraries for Tarvix Ethernet I/O modules
The flat C libraries of the Tarvix host kit, which reach the Tarvix Ethernet
I/O modules over Modbus/TCP: connection, identity, watchdog and raw transfers
(TarvixAPIr), one library for each module model (thermocouple 7373, voltage
and current input 7362, RTD 7341, analog output 7319, digital I/O 7386) and
the catalog library that serves any model through one interface (TarvixModr).
Each exports only its documented C functions, bound to a versioned node.")
set(tarvix_description_development "headers and build files for the Tarvix libraries
What building a program against the Tarvix host kit needs: the C headers, the
unversioned library links, a pkg-config file per library and one for the
whole kit (pkg-config tarvix), the CMake package (find_package(Tarvix
COMPONENTS ...)), the kit's README and its example programs.")
set(tarvix_description_tools "command-line tool and simulator for Tarvix I/O modules
tarvix reads, writes and configures Tarvix Ethernet I/O modules from a shell:
readings in their units, outputs, settings, configuration documents.
tarvix-sim plays any of the five module models on a TCP port, so that
programs and plants can be tried without hardware.")
set(tarvix_description_gateway "Tarvix I/O modules published on an MQTT broker
tarvix-gateway polls the Tarvix Ethernet I/O modules of a plant and publishes
their readings in engineering units on an MQTT broker, as JSON topics or as
Sparkplug B. It carries commands back to the modules and keeps readings on
disk while the broker is away.

It runs as a systemd service under a system user of its own, configured in
${TARVIX_GATEWAY_CONFIG}. The service is enabled on installation but not
started: the configuration names the plant's modules first.")
set(tarvix_description_python "Python 3 package for Tarvix I/O modules
The Python package tarvix reaches every Tarvix Ethernet I/O module model over
the kit's C libraries with ctypes: readings in their units, one class per
model, failures as exceptions.")

# Debian packages a package needs that no shared library of it names: the gateway's maintainer
# scripts make its user with adduser; the Python package needs the python3 pyproject.toml asks for.
set(tarvix_depends_gateway adduser)
if(TARVIX_PYTHON_REQUIRES MATCHES "^>= *([0-9]+\\.[0-9]+)$")
  set(tarvix_depends_python "python3 (>= ${CMAKE_MATCH_1})")
elseif(TARVIX_BUILD_PYTHON)
  message(FATAL_ERROR "python/pyproject.toml: requires-python \"${TARVIX_PYTHON_REQUIRES}\" has no "
                      "Debian dependency here; cmake/packaging.cmake takes \">=X.Y\"")
endif()

# The packages of the components this build installs.
set(CPACK_COMPONENTS_ALL)
foreach(row IN LISTS TARVIX_PACKAGE_ROWS)
  separate_arguments(fields UNIX_COMMAND "${row}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 needs)
  if(NOT component IN_LIST tarvix_components)
    continue()
  endif()
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${tarvix_description_${component}}")
  if(NOT needs STREQUAL "-")
    set(CPACK_COMPONENT_${upper}_DEPENDS ${needs})
  endif()
  if(DEFINED tarvix_depends_${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${tarvix_depends_${component}}")
  endif()
  # Control files: the maintainer scripts packaging/<package>.<script>.in, configured, and the
  # list of the package's configuration files.
  set(TARVIX_PACKAGE ${package})
  set(control ${PROJECT_BINARY_DIR}/packaging/${package})
  file(REMOVE_RECURSE ${control})
  file(GLOB scripts ${tarvix_packaging}/${package}.*.in)
  foreach(script IN LISTS scripts)
    string(REGEX REPLACE ".*/${package}\\.(.*)\\.in$" "\\1" name ${script})
    configure_file(${script} ${control}/${name} @ONLY)
  endforeach()
  foreach(conffile IN LISTS CPACK_TARVIX_CONFFILES)
    if(conffile MATCHES "^${component}\\|.*\\|(.*)$")
      file(APPEND ${control}/conffiles "${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  file(GLOB CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${control}/*)
endforeach()

# dpkg-shlibdeps finds the kit's own libraries where the build put them; the packages' need of them
# is the dependency on libtarvix1 at this version above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
foreach(library IN LISTS TARVIX_LIBRARIES)
  get_target_property(directory ${library} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${directory})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Installed under DESTDIR with the prefix /usr, so that what is written at install time (the unit's
# ExecStart, the Python package's folder) names /usr, and /etc is /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARVIX_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE tarvix)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libtarvix1's shlibs file: a program built against this version needs at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${tarvix_packaging}/stage.cmake)
set(CPACK_TARVIX_PACKAGING_DIR ${tarvix_packaging})
include(CPack)
