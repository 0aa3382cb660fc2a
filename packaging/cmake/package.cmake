# The Debian package (make package): the programs, their manual pages,
# the udev rule for the adapter with its AppStream metadata, bash completion,
# and the documents as Debian lays them out, built by CPack's DEB generator.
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
             "zepran-report.1.gz|${PROJECT_SOURCE_DIR}/docs/man/zepran-report.1"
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

install(TARGETS zepran zepran-devsim zepran-report RUNTIME DESTINATION bin)
# As dh_strip does, without the compilers' notes (.comment) that CPack's strip
# leaves in.
install(CODE "
  foreach(program zepran zepran-devsim zepran-report)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
install(FILES ${gz_dir}/zepran.1.gz ${gz_dir}/zepran-devsim.1.gz ${gz_dir}/zepran-report.1.gz
        DESTINATION share/man/man1)
install(FILES ${pkg}/udev/70-zepran-ft232r.rules DESTINATION /lib/udev/rules.d)
install(FILES ${pkg}/completion/zepran ${pkg}/completion/zepran-devsim ${pkg}/completion/zepran-report
        DESTINATION share/bash-completion/completions)
# The adapter the udev rule is for, for software centres (AppStream).
install(FILES ${pkg}/appstream/example.c_seed_04b32e1e.zepran.metainfo.xml DESTINATION share/metainfo)
# The user's guide and the documents it points a user to; --help names them
# where they land.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/record.md
              ${PROJECT_SOURCE_DIR}/docs/report.md ${PROJECT_SOURCE_DIR}/docs/linux-access.md
              ${PROJECT_SOURCE_DIR}/docs/trace.md
              ${pkg}/debian/copyright ${gz_dir}/changelog.gz
        DESTINATION share/doc/zepran)

set(CPACK_GENERATOR DEB)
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for devices behind an FT232R adapter")
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_PACKAGE_DESCRIPTION "zepran finds a device on the serial line behind an FTDI FT232R USB-serial
adapter, reads its identity, and programs the fitting firmware image from the
catalogue built into the program, showing each stage in a status pane.
zepran --check-adapter checks adapter, cable and line without programming.

zepran-devsim runs a simulated device on a pseudo-terminal, for trying the
updater without hardware.

zepran-report reads the attempt records of station mode and shows the
shift's figures (yield per station, failures by outcome and cause, units per
hour, cycle times, the units that failed) on the terminal, as CSV and as one
self-contained HTML page with charts.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/debian/postinst ${pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
