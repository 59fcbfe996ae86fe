# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) on each package's staged files before
# it is packed: what Debian asks of a package beyond what installing puts in place. Each package gets
# its copyright file and changelog in /usr/share/doc/<package>, its man pages compressed as
# dh_compress does (gzip -9n: no name or time in the header), and its configuration files under /etc.
# A plain `cmake --install` has none of these.

set(TARVIX_VERSION "${CPACK_PACKAGE_VERSION}")
set(TARVIX_DEB_VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(TARVIX_SOURCE_PACKAGE "${CPACK_DEBIAN_PACKAGE_SOURCE}")
set(TARVIX_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
# The build's time, or SOURCE_DATE_EPOCH where the environment sets it (a reproducible build).
string(TIMESTAMP TARVIX_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP TARVIX_YEAR "%Y" UTC)

function(tarvix_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9nf ${file} failed")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(TARVIX_PACKAGE "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${TARVIX_PACKAGE}")
  configure_file("${CPACK_TARVIX_PACKAGING_DIR}/copyright.in" "${doc}/copyright" @ONLY)
  configure_file("${CPACK_TARVIX_PACKAGING_DIR}/changelog.in" "${doc}/changelog.Debian" @ONLY)
  tarvix_gzip("${doc}/changelog.Debian")
  # Lintian's verdicts this package answers, each with its reason: packaging/<package>.lintian-overrides.
  set(overrides "${CPACK_TARVIX_PACKAGING_DIR}/${TARVIX_PACKAGE}.lintian-overrides")
  if(EXISTS "${overrides}")
    configure_file("${overrides}"
                   "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/${TARVIX_PACKAGE}" COPYONLY)
  endif()
  file(GLOB_RECURSE pages "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
  list(FILTER pages EXCLUDE REGEX "\\.gz$")
  foreach(page IN LISTS pages)
    tarvix_gzip("${page}")
  endforeach()
endforeach()

# Configuration files, "<component>|<source>|<absolute path>" each (listed as conffiles too).
foreach(row IN LISTS CPACK_TARVIX_CONFFILES)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 component)
  list(GET fields 1 source)
  list(GET fields 2 path)
  configure_file("${source}" "${CPACK_TEMPORARY_DIRECTORY}/${component}${path}" COPYONLY)
endforeach()
