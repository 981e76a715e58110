# What an installation holds (`cmake --install`, which the Debian package's build runs).
# The program folder keeps the layout of build/app, the one the station and the analyzer
# look for their files in: the station, Sondarix, pexcrypt, the sound and the report
# templates; the analyzer host, its modules, the weights and the developer tools in
# main/; the scan program in main/scanner_driver/. The site's settings live in
# /etc/quorvel and are reached from the program folder by symbolic links, the results
# in the data folder /var/lib/quorvel (made by tmpfiles.d, never by the package's files).
include(GNUInstallDirs)

# The site's setup step and the backup program lie with the station's programs, where they
# find the settings and the analyzer's folder through the same links; <prefix>/sbin/quorvel-setup
# and <prefix>/sbin/quorvel-backup lead to them.
# Folders below the installation prefix (`cmake --install --prefix` may change it); the
# site's settings go to /etc/quorvel for the prefix /usr, to <prefix>/etc/quorvel for
# any other. systemd's folders are the system's own (systemd.pc).
set(QUORVEL_INSTALL_PROGRAM_DIR "lib/quorvel")
set(QUORVEL_INSTALL_DATA_DIR "/var/lib/quorvel")
set(QUORVEL_INSTALL_BACKUP_DIR "/var/backups/quorvel")
pkg_get_variable(QUORVEL_INSTALL_UNIT_DIR systemd systemdsystemunitdir)
pkg_get_variable(QUORVEL_INSTALL_SYSUSERS_DIR systemd sysusersdir)
pkg_get_variable(QUORVEL_INSTALL_TMPFILES_DIR systemd tmpfilesdir)
if(NOT QUORVEL_INSTALL_UNIT_DIR)
  set(QUORVEL_INSTALL_UNIT_DIR "/lib/systemd/system")
endif()
if(NOT QUORVEL_INSTALL_SYSUSERS_DIR)
  set(QUORVEL_INSTALL_SYSUSERS_DIR "/usr/lib/sysusers.d")
endif()
if(NOT QUORVEL_INSTALL_TMPFILES_DIR)
  set(QUORVEL_INSTALL_TMPFILES_DIR "/usr/lib/tmpfiles.d")
endif()

set(_program "${QUORVEL_INSTALL_PROGRAM_DIR}")
set(_analyzer "${_program}/main")
get_property(_modules GLOBAL PROPERTY PEXANDRO_MODULES)

# Installed programs find their libraries where the build put them, relative to
# themselves; the build's own paths never reach an installation.
set_target_properties(quorvel Sondarix pexcrypt quorvel-setup PROPERTIES INSTALL_RPATH "\$ORIGIN/main")
set_target_properties(pexandro_host calib_fetcher scanner_check_tool sample_vault_tool decode_check_tool
  quorvel_installation ${_modules} PROPERTIES INSTALL_RPATH "\$ORIGIN")

install(TARGETS quorvel Sondarix pexcrypt quorvel-setup RUNTIME DESTINATION "${_program}")
# The automatic backups' program, beside the station whose settings it reads.
set_target_properties(quorvel-backup PROPERTIES INSTALL_RPATH "\$ORIGIN/main")
install(TARGETS quorvel-backup RUNTIME DESTINATION "${_program}")
install(TARGETS pexandro_host calib_fetcher scanner_check_tool sample_vault_tool decode_check_tool
  RUNTIME DESTINATION "${_analyzer}")
install(TARGETS quorvel_installation ${_modules} LIBRARY DESTINATION "${_analyzer}" NAMELINK_SKIP)
install(TARGETS Pexandro_calib_scan RUNTIME DESTINATION "${_analyzer}/scanner_driver")
install(FILES "${QUORVEL_APP_DIR}/notification.wav" DESTINATION "${_program}")
file(GLOB _templates CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/reports/*.lrf")
install(FILES ${_templates} DESTINATION "${_program}")
install(FILES "${CMAKE_SOURCE_DIR}/analyzer/Pexandro/SymbolLib/symbol_net/dtmx_weights.kvz"
  DESTINATION "${_analyzer}")
install(FILES "${CMAKE_SOURCE_DIR}/station/discovery/quorvel.sysusers.conf"
  DESTINATION "${QUORVEL_INSTALL_SYSUSERS_DIR}" RENAME quorvel.conf)
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/quorvel.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/Sondarix.8" "${CMAKE_SOURCE_DIR}/resources/desktop/quorvel-setup.8"
  "${CMAKE_SOURCE_DIR}/resources/desktop/quorvel-backup.8" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/quorvel.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/quorvel.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/org.quorvel.station.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# What depends on the prefix chosen at installation: the site's files in /etc/quorvel,
# the links to them, the unit, the data folder's tmpfiles.d entry and the command on the
# PATH and the administrator's (cmake/QuorvelInstallSite.cmake).
install(CODE "
  set(QUORVEL_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(QUORVEL_STAGING_DIR \"${CMAKE_BINARY_DIR}/install\")
  set(QUORVEL_INSTALL_DATA_DIR \"${QUORVEL_INSTALL_DATA_DIR}\")
  set(QUORVEL_INSTALL_BACKUP_DIR \"${QUORVEL_INSTALL_BACKUP_DIR}\")
  set(QUORVEL_INSTALL_UNIT_DIR \"${QUORVEL_INSTALL_UNIT_DIR}\")
  set(QUORVEL_INSTALL_TMPFILES_DIR \"${QUORVEL_INSTALL_TMPFILES_DIR}\")
  set(QUORVEL_INSTALL_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/QuorvelInstallSite.cmake\")")

# Everything an installation holds, for a build that makes nothing else (the package's).
add_custom_target(quorvel_installed)
add_dependencies(quorvel_installed quorvel quorvel-backup Sondarix pexcrypt quorvel-setup pexandro_host calib_fetcher
  scanner_check_tool
  sample_vault_tool decode_check_tool quorvel_installation ${_modules} Pexandro_calib_scan)
