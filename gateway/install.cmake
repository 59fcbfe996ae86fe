# What installing puts in place for tarvix-gateway (install component "gateway"): the program, its
# man pages, the example configuration and the systemd unit.
install(TARGETS tarvix-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gateway)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarvix-gateway.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gateway)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarvix-gateway.toml.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
        COMPONENT gateway)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/gateway.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/gateway
        COMPONENT gateway)
# The unit names the program by its installed path, so it is written when installing, for the prefix
# of that install (`cmake --install --prefix P` runs P/bin/tarvix-gateway), not the configured one. It
# goes to <prefix>/lib/systemd/system, where systemd looks under /usr and /usr/local (the library
# directory may be a multiarch one, where it does not).
install(CODE "
  set(TARVIX_GATEWAY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${TARVIX_GATEWAY_BINDIR}\")
    set(TARVIX_GATEWAY_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${TARVIX_GATEWAY_BINDIR}\")
  endif()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tarvix-gateway.service.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/tarvix-gateway.service\" @ONLY)
  file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/tarvix-gateway.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
" COMPONENT gateway)
