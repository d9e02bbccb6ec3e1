# Installs the helper component with DESTDIR and checks where each file lands.
file(REMOVE_RECURSE ${DESTDIR})
set(ENV{DESTDIR} ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component helper
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path
        /usr/libexec/diskhealth-helper
        /usr/share/dbus-1/system.d/org.orvo.hubd.smart.conf
        /usr/share/dbus-1/system-services/org.orvo.hubd.smart.service
        /usr/share/polkit-1/actions/org.orvo.hubd.smart.policy)
    if(NOT EXISTS ${DESTDIR}${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()

file(STRINGS ${DESTDIR}/usr/share/dbus-1/system-services/org.orvo.hubd.smart.service service)
foreach(line "Name=org.orvo.hubd.smart" "Exec=${HELPER_PATH}" "User=root")
    list(FIND service "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "service file lacks \"${line}\": ${service}")
    endif()
endforeach()

# Both XML files must at least be well-formed, or the bus and polkit ignore them.
execute_process(COMMAND /usr/bin/python3 -c "import sys, xml.dom.minidom as m; [m.parse(f) for f in sys.argv[1:]]"
                        ${DESTDIR}/usr/share/dbus-1/system.d/org.orvo.hubd.smart.conf
                        ${DESTDIR}/usr/share/polkit-1/actions/org.orvo.hubd.smart.policy
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "malformed XML")
endif()
