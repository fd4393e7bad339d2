# The Windows zip (cpack in the build tree): the three programs and a short readme, nothing to install.
install(PROGRAMS $<TARGET_FILE:vantrelle> $<TARGET_FILE:vantrelle-batch> $<TARGET_FILE:mp4tag-cli>
        DESTINATION . COMPONENT programs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/readme.txt DESTINATION . COMPONENT programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Vantrelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_PACKAGE_FILE_NAME Vantrelle-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME Vantrelle-${PROJECT_VERSION}-win32)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
