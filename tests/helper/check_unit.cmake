# SPDX-License-Identifier: GPL-2.0-or-later
# Scores the sandbox of the helper's systemd unit with `systemd-analyze security` and fails above
# MAX_EXPOSURE (one decimal, as systemd-analyze prints it), or on anything it says about the file.
# (tests/install checks the installed unit with systemd-analyze verify, with the other units.)
# -D: UNIT (the unit file as built), SYSTEMD_ANALYZE, MAX_EXPOSURE
string(REPLACE "." "" threshold ${MAX_EXPOSURE}) # its threshold is the exposure times ten
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --threshold=${threshold} --no-pager ${UNIT}
                RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE errors)
string(REGEX MATCH "Overall exposure level for [^:]*: [0-9.]+" figure "${table}")
message("${figure} (at most ${MAX_EXPOSURE})")
# It names a line it could not parse and ignores it: that fails too.
if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR figure STREQUAL "")
    message(FATAL_ERROR "systemd-analyze security (${result}):\n${errors}${table}")
endif()
