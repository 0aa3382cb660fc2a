# The Debian packages (make package), built by CPack's DEB generator, one per
# component:
# - zepran: the updater and zepran-devsim, their manual pages, the udev rule
#   for the adapter with its AppStream metadata, bash completion, and the
#   documents as Debian lays them out;
# - zepran-line: the line tools, which need a database client (libpq) that a
#   line PC that does not ship has no use for: zepran-ship with its service,
#   its own system user, its configuration, the record folder, its manual
#   page and completion, and the guide to setting up a line; zepran-report,
#   the shift's figures from record files or the database; zepran-board, the
#   line now as a live web page, with its service and configuration.
set(pkg ${CMAKE_CURRENT_LIST_DIR}/..)

# The package's version is the changelog's newest entry, kept apart from the
# program's own (the About text), so that a change of the package alone gets
# a version and an entry of its own; the package test holds the two together.
file(STRINGS ${pkg}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^zepran \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not start with an entry: ${changelog_top}")
endif()
set(ZEPRAN_PACKAGE_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pkg}/debian/changelog)

# Manual pages and the changelog go in compressed, reproducibly (no name, no time).
set(gz_dir ${CMAKE_BINARY_DIR}/package-files)
set(gz_files)
foreach(pair "zepran.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran.1"
             "zepran-devsim.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran-devsim.1"
             "zepran-ship.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran-ship.1"
             "zepran-report.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran-report.1"
             "zepran-board.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran-board.1"
             "changelog.gz|${pkg}/debian/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 out)
  list(GET pair 1 in)
  add_custom_command(OUTPUT ${gz_dir}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND gzip -9n -c ${in} > ${gz_dir}/${out}
    DEPENDS ${in} VERBATIM)
  list(APPEND gz_files ${gz_dir}/${out})
endforeach()
add_custom_target(zepran_package_files ALL DEPENDS ${gz_files})

# As dh_strip does, without the compilers' notes (.comment) that CPack's strip
# leaves in.
function(zepran_strip_comments component)
  install(CODE "
    foreach(program ${ARGN})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT ${component})
endfunction()

# The package zepran. Its dependencies are worked out from the programs
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS below): besides the C and C++ runtimes,
# libsimdjson14, for station mode's reading of a record file's last line
# with the record's own reader (recordread/); never libpq or OpenSSL.
install(TARGETS zepran zepran-devsim RUNTIME DESTINATION bin COMPONENT zepran)
zepran_strip_comments(zepran zepran zepran-devsim)
install(FILES ${gz_dir}/zepran.1.gz ${gz_dir}/zepran-devsim.1.gz DESTINATION share/man/man1 COMPONENT zepran)
install(FILES ${pkg}/udev/70-zepran-ft232r.rules DESTINATION /lib/udev/rules.d COMPONENT zepran)
install(FILES ${pkg}/completion/zepran ${pkg}/completion/zepran-devsim
        DESTINATION share/bash-completion/completions COMPONENT zepran)
# The adapter the udev rule is for, for software centres (AppStream).
install(FILES ${pkg}/appstream/example.c_seed_04b32e1e.zepran.metainfo.xml DESTINATION share/metainfo
        COMPONENT zepran)
# The user's guide and the documents it points a user to; --help names them
# where they land.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/record.md
              ${PROJECT_SOURCE_DIR}/docs/linux-access.md ${PROJECT_SOURCE_DIR}/docs/trace.md
              ${PROJECT_SOURCE_DIR}/docs/hooks.md
              ${pkg}/debian/copyright ${gz_dir}/changelog.gz
        DESTINATION share/doc/zepran COMPONENT zepran)

# The package zepran-line. Each line tool is one entry of this list, with its
# manual page and completion of its own name.
set(line_programs zepran-ship zepran-report zepran-board)
install(TARGETS ${line_programs} RUNTIME DESTINATION bin COMPONENT line)
zepran_strip_comments(line ${line_programs})
foreach(program ${line_programs})
  install(FILES ${gz_dir}/${program}.1.gz DESTINATION share/man/man1 COMPONENT line)
  install(FILES ${pkg}/completion/${program} DESTINATION share/bash-completion/completions COMPONENT line)
endforeach()
# zepran-ship's service (never enabled by the package), its configuration (a
# conffile), and the record folder its group may read (owned by that group
# through dpkg-statoverride in the postinst, as the group is made there).
install(FILES ${pkg}/systemd/zepran-ship.service DESTINATION /lib/systemd/system COMPONENT line)
install(FILES ${pkg}/line/ship.conf ${pkg}/line/report.conf DESTINATION /etc/zepran COMPONENT line)
# The same service for a PC without systemd (sysvinit), also not enabled.
install(PROGRAMS ${pkg}/line/zepran-ship.init DESTINATION /etc/init.d RENAME zepran-ship COMPONENT line)
# Its log there (the journal takes the messages under systemd), rotated.
install(FILES ${pkg}/line/zepran-ship.logrotate DESTINATION /etc/logrotate.d RENAME zepran-ship COMPONENT line)
install(DIRECTORY DESTINATION /var/lib/zepran/records COMPONENT line)
# zepran-board's service, configuration and log, as the shipper's (none
# enabled by the package).
install(FILES ${pkg}/systemd/zepran-board.service DESTINATION /lib/systemd/system COMPONENT line)
install(FILES ${pkg}/line/board.conf DESTINATION /etc/zepran COMPONENT line)
install(PROGRAMS ${pkg}/line/zepran-board.init DESTINATION /etc/init.d RENAME zepran-board COMPONENT line)
install(FILES ${pkg}/line/zepran-board.logrotate DESTINATION /etc/logrotate.d RENAME zepran-board COMPONENT line)
install(FILES ${PROJECT_SOURCE_DIR}/docs/fleet.md ${PROJECT_SOURCE_DIR}/docs/report.md
              ${PROJECT_SOURCE_DIR}/docs/record.md ${pkg}/debian/copyright ${gz_dir}/changelog.gz
        DESTINATION share/doc/zepran-line COMPONENT line)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zepran line)
set(CPACK_PACKAGE_NAME zepran)
set(CPACK_PACKAGE_VERSION ${ZEPRAN_PACKAGE_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "ZEPRAN maintainers <maintainers@users.noreply.c-seed-04b32e1e.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE zepran)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ZEPRAN_PACKAGE_NAME zepran)
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_DEBIAN_ZEPRAN_DESCRIPTION "firmware updater for devices behind an FT232R adapter
zepran finds a device on the serial line behind an FTDI FT232R USB-serial
adapter, reads its identity, and programs the fitting firmware image from the
catalogue built into the program, showing each stage in a status pane.
zepran --check-adapter checks adapter, cable and line without programming.

zepran-devsim runs a simulated device on a pseudo-terminal, for trying the
updater without hardware.")
set(CPACK_DEBIAN_ZEPRAN_PACKAGE_CONTROL_EXTRA ${pkg}/debian/postinst ${pkg}/debian/postrm)

set(CPACK_DEBIAN_LINE_PACKAGE_NAME zepran-line)
set(CPACK_DEBIAN_LINE_PACKAGE_SECTION database)
set(CPACK_DEBIAN_LINE_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_LINE_DESCRIPTION "zepran's records of a whole line in PostgreSQL
zepran-ship forwards the attempt records that zepran writes on each PC of a
production line (zepran --record) to one PostgreSQL database, one row per
attempt, each exactly once whatever crashes meanwhile, and keeps doing so as
records are appended; the record files are the spool while the database
cannot be reached.

The package installs zepran-ship.service (not enabled), its own system user
in the zepran group, its configuration in /etc/zepran/ship.conf, and the
record folder /var/lib/zepran/records.

zepran-report reads the attempt records and shows the shift's figures (yield
per station, failures by outcome and cause, units per hour, cycle times, the
units that failed) on the terminal, as CSV and as one self-contained HTML
page with charts.

zepran-board serves the line now as one live web page for a screen beside
the line, with the report's figures: each station's last result, the shift
so far against its target, the top reasons of the yield loss and the last
failures. Its service, zepran-board.service, is not enabled either.")
set(CPACK_DEBIAN_LINE_PACKAGE_CONTROL_EXTRA
    ${pkg}/line/postinst ${pkg}/line/prerm ${pkg}/line/postrm ${pkg}/line/conffiles)
# The package is made from what the build made: packaging (make package, and
# the package tests running cpack beside other tests) never rebuilds the
# programs other tests are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
