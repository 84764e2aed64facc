# Read by cpack before it builds the packages: their files' time, unless the
# caller gives SOURCE_DATE_EPOCH itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_KALVO_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KALVO_SOURCE_DATE_EPOCH}")
endif()
