# Run by `cmake --install` (see QuorvelInstall.cmake), with CMAKE_INSTALL_PREFIX the
# prefix of this installation and DESTDIR, when set, the staging folder below which
# everything lands.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(_prefix STREQUAL "/usr")
  set(_etc "/etc/quorvel")
else()
  set(_etc "${_prefix}/etc/quorvel")
endif()
set(QUORVEL_INSTALL_PROGRAM_DIR "${_prefix}/lib/quorvel")
set(_program "${QUORVEL_INSTALL_PROGRAM_DIR}")
set(_analyzer "${_program}/main")

# The site's files, conffiles of the package: the station's and the analyzer's settings,
# the discovery service's settings and readers file, and the folder of the analyzer's
# encrypted files (main/bin).
file(INSTALL DESTINATION "${_etc}" TYPE FILE FILES
  "${QUORVEL_SOURCE_DIR}/common/installation/quorvel.ini"
  "${QUORVEL_SOURCE_DIR}/station/discovery/sondarix.ini"
  "${QUORVEL_SOURCE_DIR}/station/discovery/readers.conf")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${_etc}/analyzer")

# Files that name the folders of this installation.
set(QUORVEL_INSTALL_DATA_DIR "${QUORVEL_INSTALL_DATA_DIR}")
configure_file("${QUORVEL_SOURCE_DIR}/station/discovery/Sondarix.service.in"
  "${QUORVEL_STAGING_DIR}/Sondarix.service" @ONLY)
configure_file("${QUORVEL_SOURCE_DIR}/station/discovery/quorvel.tmpfiles.in"
  "${QUORVEL_STAGING_DIR}/quorvel.conf" @ONLY)
configure_file("${QUORVEL_SOURCE_DIR}/resources/desktop/quorvel.in" "${QUORVEL_STAGING_DIR}/quorvel" @ONLY)
file(INSTALL DESTINATION "${QUORVEL_INSTALL_UNIT_DIR}" TYPE FILE FILES "${QUORVEL_STAGING_DIR}/Sondarix.service")
file(INSTALL DESTINATION "${QUORVEL_INSTALL_TMPFILES_DIR}" TYPE FILE FILES "${QUORVEL_STAGING_DIR}/quorvel.conf")
# The automatic backups: their service and its daily timer.
configure_file("${QUORVEL_SOURCE_DIR}/station/backup/quorvel-backup.service.in"
  "${QUORVEL_STAGING_DIR}/quorvel-backup.service" @ONLY)
file(INSTALL DESTINATION "${QUORVEL_INSTALL_UNIT_DIR}" TYPE FILE FILES "${QUORVEL_STAGING_DIR}/quorvel-backup.service"
  "${QUORVEL_SOURCE_DIR}/station/backup/quorvel-backup.timer")
file(INSTALL DESTINATION "${_prefix}/${QUORVEL_INSTALL_BIN_DIR}" TYPE PROGRAM FILES "${QUORVEL_STAGING_DIR}/quorvel")

# The administrator's commands on root's PATH, the setup step and the backups (a restore),
# links to the programs beside the station, whose settings they read.
file(MAKE_DIRECTORY "$ENV{DESTDIR}${_prefix}/sbin")
foreach(_command quorvel-setup quorvel-backup)
  file(RELATIVE_PATH _target "${_prefix}/sbin" "${_program}/${_command}")
  file(REMOVE "$ENV{DESTDIR}${_prefix}/sbin/${_command}")
  file(CREATE_LINK "${_target}" "$ENV{DESTDIR}${_prefix}/sbin/${_command}" SYMBOLIC)
  message(STATUS "Link: $ENV{DESTDIR}${_prefix}/sbin/${_command} -> ${_target}")
endforeach()

# Links from the program folder to the site's files. The analyzer writes the scan
# program's "scanner_d.ini" into the folder its configuration names as SCANNER_DRIVER,
# on an installation the data folder's scanner_driver/; the scan program reads it from
# its own folder, through the last link.
foreach(_link
    "${_etc}/quorvel.ini|${_program}/quorvel.ini"
    "${_etc}/sondarix.ini|${_program}/sondarix.ini"
    "${_etc}/readers.conf|${_program}/readers.conf"
    "${_etc}/analyzer|${_analyzer}/bin"
    "${QUORVEL_INSTALL_DATA_DIR}/scanner_driver/scanner_d.ini|${_analyzer}/scanner_driver/scanner_d.ini")
  string(REPLACE "|" ";" _pair "${_link}")
  list(GET _pair 0 _target)
  list(GET _pair 1 _name)
  get_filename_component(_folder "$ENV{DESTDIR}${_name}" DIRECTORY)
  file(MAKE_DIRECTORY "${_folder}")
  file(REMOVE "$ENV{DESTDIR}${_name}")
  file(CREATE_LINK "${_target}" "$ENV{DESTDIR}${_name}" SYMBOLIC)
  message(STATUS "Link: $ENV{DESTDIR}${_name} -> ${_target}")
endforeach()
