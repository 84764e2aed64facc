# Makes the manual page of one program from its --help with help2man, in a
# fixed environment so that the page is the same on every machine: English,
# the data folder spelled ~ (the server's help names its default database
# there), the date from SOURCE_DATE_EPOCH, no display needed. Then compresses
# it as Debian does (gzip -9, without name and time).
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=<path> -DNAME=<text> -DVERSION=...
#         -DINCLUDE=<file.h2m> -DOUTPUT=<page.1.gz> -DEPOCH=<seconds> -P ManPage.cmake
# UNBREAK lists words that Qt's help breaks within (longer than its column).
get_filename_component(directory "${PROGRAM}" DIRECTORY)
get_filename_component(program "${PROGRAM}" NAME)
set(ENV{PATH} "${directory}:/usr/bin:/bin")
set(ENV{HOME} "~")
set(ENV{LC_ALL} "C.UTF-8")
set(ENV{QT_QPA_PLATFORM} "offscreen")
set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
foreach(variable LANG LANGUAGE XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY)
    unset(ENV{${variable}})
endforeach()

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
execute_process(
    COMMAND "${HELP2MAN}" --no-info "--name=${NAME}" "--version-string=${VERSION}"
            "--source=Kalvo Collaboration ${VERSION}" "--include=${INCLUDE}" "--output=${page}" "${program}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man ${program}: ${result}\n${errors}")
endif()

file(READ "${page}" text)
foreach(word IN LISTS UNBREAK)
    # help2man joins the lines of a description with a line break of its own.
    string(REGEX REPLACE "[-]" "\\\\-" troff "${word}")
    string(LENGTH "${troff}" length)
    math(EXPR last "${length} - 1")
    foreach(cut RANGE 1 ${last})
        string(SUBSTRING "${troff}" 0 ${cut} head)
        string(SUBSTRING "${troff}" ${cut} -1 tail)
        string(REPLACE "${head}\n${tail}" "${troff}\n" text "${text}")
        string(REPLACE "${head} ${tail}" "${troff}" text "${text}")
    endforeach()
endforeach()
file(WRITE "${page}" "${text}")

execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${result}")
endif()
