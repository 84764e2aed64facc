# The module's translations: each translations/kvSessionModule_<lang>.ts listed here is
# compiled to a .qm in the build tree's plug-in folder (where kvhost and the
# plug-in look for it, in "translations" beside the library) and installed
# beside the installed plug-in.
set(KVSESSION_TS_FILES ${PROJECT_SOURCE_DIR}/translations/kvSessionModule_de.ts)

if(KVSESSION_TS_FILES)
    set(KVSESSION_QM_DIR ${KALVO_BUILD_PLUGIN_DIR}/translations)
    set_source_files_properties(${KVSESSION_TS_FILES} PROPERTIES OUTPUT_LOCATION ${KVSESSION_QM_DIR})
    qt5_add_translation(KVSESSION_QM_FILES ${KVSESSION_TS_FILES})
    add_custom_target(kvSessionModuleTranslations ALL DEPENDS ${KVSESSION_QM_FILES})
    add_dependencies(kvSessionModule kvSessionModuleTranslations)
    install(FILES ${KVSESSION_QM_FILES} DESTINATION ${KALVO_PLUGIN_SUBDIR}/translations)
endif()

# Refreshes the .ts files from the sources and forms (run by hand, then
# translate the new entries): cmake --build <dir> --target kvSessionModuleLupdate
if(TARGET Qt5::lupdate AND KVSESSION_TS_FILES)
    add_custom_target(kvSessionModuleLupdate
        COMMAND Qt5::lupdate -locations none -no-obsolete ${CMAKE_CURRENT_SOURCE_DIR}
                -ts ${KVSESSION_TS_FILES}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        VERBATIM)
endif()
