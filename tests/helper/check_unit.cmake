# Installs the helper component with DESTDIR and checks its systemd unit: systemd accepts it as
# this machine's systemd would load it, the activation file hands the helper to it, and its
# sandbox scores at most MAX_EXPOSURE in `systemd-analyze security`.
# -D: BUILD_DIR, DESTDIR, UNIT_DIR (as configured: absolute, or relative to PREFIX), PREFIX,
#     SYSTEMD_ANALYZE, MAX_EXPOSURE (one decimal, as systemd-analyze prints it)
file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR}/root)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component helper
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
if(NOT IS_ABSOLUTE ${UNIT_DIR})
    set(UNIT_DIR ${PREFIX}/${UNIT_DIR})
endif()
set(unit ${UNIT_DIR}/diskhealth-helper.service)
if(NOT EXISTS ${DESTDIR}/root${unit})
    message(FATAL_ERROR "not installed: ${unit}")
endif()

# The bus starts the unit under systemd, else the same program itself.
file(STRINGS ${DESTDIR}/root${PREFIX}/share/dbus-1/system-services/org.orvo.hubd.smart.service service)
file(STRINGS ${DESTDIR}/root${unit} unit_lines REGEX "^ExecStart=")
string(REPLACE "ExecStart=" "Exec=" exec "${unit_lines}")
foreach(line "SystemdService=diskhealth-helper.service" "${exec}")
    list(FIND service "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the activation file lacks \"${line}\": ${service}")
    endif()
endforeach()

# systemd-analyze names each problem it finds in the unit, but succeeds when it merely ignored a
# line: anything it says fails the check. verify looks at the unit among this machine's units
# (for dbus.socket and the targets it pulls in) and at the installed program.
foreach(dir /lib /usr/lib)
    if(IS_DIRECTORY ${dir}/systemd/system)
        file(COPY ${dir}/systemd/system DESTINATION ${DESTDIR}/verify-root${dir}/systemd)
    endif()
endforeach()
file(COPY ${DESTDIR}/root/ DESTINATION ${DESTDIR}/verify-root)
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no --root=${DESTDIR}/verify-root ${unit}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify ${unit} (${result}):\n${output}")
endif()

# Its threshold is the exposure times ten.
string(REPLACE "." "" threshold ${MAX_EXPOSURE})
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --threshold=${threshold} --no-pager
                        ${DESTDIR}/root${unit}
                RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE errors)
string(REGEX MATCH "Overall exposure level for [^:]*: [0-9.]+" figure "${table}")
message("${figure} (at most ${MAX_EXPOSURE})")
if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR figure STREQUAL "")
    message(FATAL_ERROR "systemd-analyze security (${result}):\n${errors}${table}")
endif()
