# systemd-analyze verify on the unit, with ExecStart at the built server, and
# the hardening the unit must keep.
file(READ "${UNIT}" text)
foreach(setting "DynamicUser=yes" "NoNewPrivileges=yes" "PrivateTmp=yes" "ProtectSystem=strict"
                "CapabilityBoundingSet=" "LimitNOFILE=")
    string(FIND "${text}" "\n${setting}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the unit lacks ${setting}")
    endif()
endforeach()
string(REPLACE "/usr/bin/kvsession-server" "${SERVER}" text "${text}")
file(WRITE "${OUT}" "${text}")
# Its Documentation= page is looked up with man.
set(ENV{MANPATH} "${MANPATH}")
execute_process(COMMAND "${ANALYZE}" verify "${OUT}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${result}\n${out}${err}")
endif()
