# Run by cpack on the packages it made, before it copies them out: each
# member of the ar archive (debian-binary, control.tar.gz, data.tar.gz) gets
# mode 0644, as dpkg-deb writes it. cpack takes the modes of the files it
# made, which follow the umask of whoever runs it.
find_program(KALVO_DD dd REQUIRED)
set(mode_file "${CPACK_TEMPORARY_DIRECTORY}/ar-member-mode")
# The mode field: octal, padded with spaces to 8 characters.
file(WRITE "${mode_file}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${package}" size)
    file(READ "${package}" magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    # Each member: a header of 60 characters (name 16, time 12, owner 6,
    # group 6, mode 8, size 10, end 2), then its data, padded to an even size.
    set(header 8)
    while(header LESS size)
        file(READ "${package}" member OFFSET ${header} LIMIT 60)
        string(SUBSTRING "${member}" 48 10 length)
        string(STRIP "${length}" length)
        if(NOT length MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: no member size at ${header}")
        endif()
        math(EXPR field "${header} + 40")
        execute_process(COMMAND "${KALVO_DD}" "of=${package}" bs=1 seek=${field} conv=notrunc status=none
                        INPUT_FILE "${mode_file}" COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR header "${header} + 60 + ${length} + ${length} % 2")
    endwhile()
endforeach()
file(REMOVE "${mode_file}")
