# SPDX-License-Identifier: GPL-2.0-or-later
# Install locations, exposed to the code through the generated header <installpaths.h>.
set(DISKHEALTH_SMARTCTL "/usr/sbin/smartctl" CACHE FILEPATH "Absolute path of smartctl, run by the root helper")
find_program(DISKHEALTH_SMARTCTL_FOUND smartctl PATHS /usr/sbin /sbin NO_DEFAULT_PATH)
if(DISKHEALTH_SMARTCTL_FOUND AND DISKHEALTH_SMARTCTL STREQUAL "/usr/sbin/smartctl")
    set(DISKHEALTH_SMARTCTL "${DISKHEALTH_SMARTCTL_FOUND}" CACHE FILEPATH "Absolute path of smartctl, run by the root helper" FORCE)
endif()

set(DISKHEALTH_LOCALE_DIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")
set(DISKHEALTH_DATA_DIR "${CMAKE_INSTALL_FULL_DATADIR}/diskhealth")
set(DISKHEALTH_MODULE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/hubd5/modules")
# Qt's QML import folder, kept at the same place relative to our prefix as to Qt's, so a /usr
# install lands where Qt looks (lib/<multiarch>/qt5/qml or qt6/qml on Debian).
get_target_property(DISKHEALTH_QMAKE Qt${DISKHEALTH_QT_MAJOR}::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${DISKHEALTH_QMAKE} -query QT_INSTALL_PREFIX OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${DISKHEALTH_QMAKE} -query QT_INSTALL_QML OUTPUT_VARIABLE qt_qml OUTPUT_STRIP_TRAILING_WHITESPACE)
file(RELATIVE_PATH qt_qml_relative "${qt_prefix}" "${qt_qml}")
set(DISKHEALTH_QML_DIR "${qt_qml_relative}" CACHE PATH "QML import folder, relative to the install prefix")
set(DISKHEALTH_QML_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${DISKHEALTH_QML_DIR}")
set(DISKHEALTH_SETTINGS_PATH "${CMAKE_INSTALL_FULL_BINDIR}/diskhealth-settings")
set(DISKHEALTH_HELPER_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/diskhealth-helper")
set(DISKHEALTH_HUBD5_PATH "${CMAKE_INSTALL_FULL_BINDIR}/hubd5")
set(DISKHEALTH_TOOL_PATH "${CMAKE_INSTALL_FULL_BINDIR}/diskhealth")
# The node exporter's textfile collector folder the metrics unit writes into by default (Debian's
# prometheus-node-exporter); an administrator moves it with a drop-in of the unit.
set(DISKHEALTH_TEXTFILE_DIR "/var/lib/prometheus/node-exporter" CACHE PATH
    "Default folder of the node exporter's textfile collector, written by diskhealth-metrics.service")
# Where the system bus and polkit look for their files (fixed by them, not by our prefix).
set(DISKHEALTH_DBUS_SYSTEM_CONF_DIR "${CMAKE_INSTALL_DATADIR}/dbus-1/system.d")
set(DISKHEALTH_DBUS_SYSTEM_SERVICE_DIR "${CMAKE_INSTALL_DATADIR}/dbus-1/system-services")
set(DISKHEALTH_DBUS_SESSION_SERVICE_DIR "${CMAKE_INSTALL_DATADIR}/dbus-1/services")
# Introspection data of the interfaces the monitor publishes, for developers of its clients.
set(DISKHEALTH_DBUS_INTERFACES_DIR "${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces")
set(DISKHEALTH_POLKIT_ACTION_DIR "${CMAKE_INSTALL_DATADIR}/polkit-1/actions")
set(DISKHEALTH_SYSTEMD_USER_UNIT_DIR "lib/systemd/user")
# System units: into systemd's own folder when we install into the system (from its pkg-config
# file: /lib/systemd/system on Debian 12), else below the prefix. Worked out afresh on each run,
# so a changed prefix never leaves the unit behind at the old one; set it to override.
set(DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR "" CACHE PATH "Folder of systemd system units (empty: as the prefix says)")
if(NOT DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR)
    set(DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR "lib/systemd/system")
    if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
        pkg_get_variable(systemd_unit_dir systemd systemdsystemunitdir)
        if(systemd_unit_dir)
            set(DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR "${systemd_unit_dir}")
        endif()
    endif()
endif()
if(IS_ABSOLUTE "${DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR}")
    set(DISKHEALTH_SYSTEMD_SYSTEM_UNIT_FULL_DIR "${DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR}")
else()
    set(DISKHEALTH_SYSTEMD_SYSTEM_UNIT_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${DISKHEALTH_SYSTEMD_SYSTEM_UNIT_DIR}")
endif()
# GNUInstallDirs maps the /usr prefix to /etc, where desktops look for autostart entries.
set(DISKHEALTH_AUTOSTART_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart")

configure_file(${CMAKE_CURRENT_LIST_DIR}/installpaths.h.in ${CMAKE_BINARY_DIR}/generated/installpaths.h @ONLY)
add_library(diskhealth_paths INTERFACE)
target_include_directories(diskhealth_paths INTERFACE ${CMAKE_BINARY_DIR}/generated)

# Programs, bus and unit files name the configured locations, so an install into another prefix
# would give a tree whose files point at programs that are not there. Refused before anything is
# copied; DESTDIR (staging for a package) keeps the configured locations and is fine. One rule per
# component, since an install of only one of them must be checked too.
string(REGEX REPLACE "(.)/+$" "\\1" diskhealth_configured_prefix "${CMAKE_INSTALL_PREFIX}")
foreach(component helper tools session)
    install(CODE "
        string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" diskhealth_install_prefix \"\${CMAKE_INSTALL_PREFIX}\")
        if(NOT diskhealth_install_prefix STREQUAL \"${diskhealth_configured_prefix}\")
            message(FATAL_ERROR \"This build is configured for the prefix ${diskhealth_configured_prefix}, not \"
                \"\${CMAKE_INSTALL_PREFIX}: its programs, bus activation files and units name \"
                \"${diskhealth_configured_prefix}. Configure it with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} \"
                \"instead; to stage an install for a package, keep the prefix and set DESTDIR.\")
        endif()" COMPONENT ${component})
endforeach()

# Manual pages and shell completions, at the places man and bash-completion look.
set(DISKHEALTH_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# diskhealth_add_man_page(PAGE COMPONENT): PAGE.in of the calling folder (such as hubd5.1.in),
# with the version and install paths filled in, installed into the manual section its suffix names.
function(diskhealth_add_man_page page component)
    get_filename_component(section ${page} LAST_EXT)
    string(SUBSTRING ${section} 1 -1 section)
    # A hyphen in roff may become a typographic one and a place to break the line: paths and
    # names get the minus sign \-, so that they can be copied from the page.
    foreach(variable CMAKE_INSTALL_PREFIX DISKHEALTH_MODULE_DIR DISKHEALTH_DATA_DIR DISKHEALTH_LOCALE_DIR
            DISKHEALTH_AUTOSTART_DIR DISKHEALTH_HELPER_PATH DISKHEALTH_HUBD5_PATH DISKHEALTH_SETTINGS_PATH
            DISKHEALTH_SMARTCTL DISKHEALTH_QML_FULL_DIR DISKHEALTH_SYSTEMD_USER_UNIT_DIR
            DISKHEALTH_DBUS_SESSION_SERVICE_DIR DISKHEALTH_DBUS_SYSTEM_SERVICE_DIR DISKHEALTH_DBUS_SYSTEM_CONF_DIR
            DISKHEALTH_DBUS_INTERFACES_DIR
            DISKHEALTH_POLKIT_ACTION_DIR DISKHEALTH_SYSTEMD_SYSTEM_UNIT_FULL_DIR DISKHEALTH_TOOL_PATH
            DISKHEALTH_TEXTFILE_DIR)
        string(REPLACE "-" "\\-" ${variable} "${${variable}}")
    endforeach()
    configure_file(${page}.in ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
endfunction()
