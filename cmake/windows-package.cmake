# The zip for operators: the executable, the example configuration and the
# Windows README, as build-windows/vostrel-<version>-windows-x64.zip.
set(VOSTREL_ZIP_NAME vostrel-${PROJECT_VERSION}-windows-x64)
set(VOSTREL_ZIP_DIR ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vostrel> ${VOSTREL_ZIP_DIR}/vostrel.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/windows/vostrel.xml ${VOSTREL_ZIP_DIR}/vostrel.xml
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${VOSTREL_ZIP_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VOSTREL_ZIP_NAME}.zip --format=zip ${VOSTREL_ZIP_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS vostrel packaging/windows/vostrel.xml packaging/windows/README.txt
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip)
