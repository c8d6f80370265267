# The zip for operators: the executable, the example configuration and the
# Windows README, as build-windows/vostrel-<version>-windows-x64.zip.
set(VOSTREL_ZIP_NAME vostrel-${PROJECT_VERSION}-windows-x64)
set(VOSTREL_ZIP_DIR ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME})
# Windows editors and type expect CR LF in the text files: converted at
# configure time (neither file holds @VAR@ or ${VAR}, which would be replaced).
foreach(text vostrel.xml README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${text} ${CMAKE_BINARY_DIR}/zip-text/${text}
                 @ONLY NEWLINE_STYLE CRLF)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vostrel> ${VOSTREL_ZIP_DIR}/vostrel.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/zip-text/vostrel.xml ${VOSTREL_ZIP_DIR}/vostrel.xml
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/zip-text/README.txt ${VOSTREL_ZIP_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VOSTREL_ZIP_NAME}.zip --format=zip ${VOSTREL_ZIP_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS vostrel ${CMAKE_BINARY_DIR}/zip-text/vostrel.xml ${CMAKE_BINARY_DIR}/zip-text/README.txt
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip)
