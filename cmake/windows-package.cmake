# What operators get for Windows, from build-windows/src/vostrel.exe:
#   dist/vostrel.exe                  without its debug sections and symbol
#                                     table, signed when a key is given
#   vostrel-<version>-windows-x64.debug   those (gdb finds them by the name
#                                     the exe carries)
#   vostrel-<version>-windows-x64.zip the exe, the example configuration and
#                                     the Windows README
#   vostrel-<version>-x64.msi         the same as an installer of the service,
#                                     signed when a key is given
set(VOSTREL_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file (.pfx) with the code-signing key and certificate; empty: nothing is signed")
set(VOSTREL_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of VOSTREL_SIGN_PKCS12")
set(VOSTREL_SIGN_TIMESTAMP_URL "" CACHE STRING "Time-stamping service (RFC 3161) for the signatures; empty: none")
set(VOSTREL_SIGN_ARGS -DPKCS12=${VOSTREL_SIGN_PKCS12} -DPASSWORD_FILE=${VOSTREL_SIGN_PASSWORD_FILE}
    -DTIMESTAMP_URL=${VOSTREL_SIGN_TIMESTAMP_URL})
# Rewritten only when the signing settings change: the signed files depend
# on it, so giving a key to a build that was made without one signs them.
set(VOSTREL_SIGN_STAMP ${CMAKE_BINARY_DIR}/signing-settings.txt)
file(CONFIGURE OUTPUT ${VOSTREL_SIGN_STAMP} CONTENT
     "${VOSTREL_SIGN_PKCS12}\n${VOSTREL_SIGN_PASSWORD_FILE}\n${VOSTREL_SIGN_TIMESTAMP_URL}\n")

find_program(VOSTREL_OBJCOPY x86_64-w64-mingw32-objcopy REQUIRED)
set(VOSTREL_DIST ${CMAKE_BINARY_DIR}/dist)
set(VOSTREL_DEBUG_NAME vostrel-${PROJECT_VERSION}-windows-x64.debug)
add_custom_command(OUTPUT ${VOSTREL_DIST}/vostrel.exe ${CMAKE_BINARY_DIR}/${VOSTREL_DEBUG_NAME}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_DIST}
  COMMAND ${VOSTREL_OBJCOPY} --only-keep-debug $<TARGET_FILE:vostrel> ${VOSTREL_DEBUG_NAME}
  COMMAND ${VOSTREL_OBJCOPY} --strip-all --add-gnu-debuglink=${VOSTREL_DEBUG_NAME}
          $<TARGET_FILE:vostrel> ${VOSTREL_DIST}/vostrel.exe
  COMMAND ${CMAKE_COMMAND} -DFILE=${VOSTREL_DIST}/vostrel.exe ${VOSTREL_SIGN_ARGS}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-sign.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS vostrel ${PROJECT_SOURCE_DIR}/cmake/windows-sign.cmake ${VOSTREL_SIGN_STAMP}
  VERBATIM)

# Windows editors and type expect CR LF in the text files: converted at
# configure time, README.txt's @PROJECT_VERSION@ replaced (nothing else in
# either file may look like @VAR@).
foreach(text vostrel.xml README.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${text} ${VOSTREL_DIST}/${text} @ONLY NEWLINE_STYLE CRLF)
endforeach()
set(VOSTREL_SHIPPED ${VOSTREL_DIST}/vostrel.exe ${VOSTREL_DIST}/vostrel.xml ${VOSTREL_DIST}/README.txt)

set(VOSTREL_ZIP_NAME vostrel-${PROJECT_VERSION}-windows-x64)
set(VOSTREL_ZIP_DIR ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${VOSTREL_SHIPPED} ${VOSTREL_ZIP_DIR}
  # The files at the top, no folder around them: unpacked into the folder the
  # steps name, vostrel.exe is where the next command expects it.
  COMMAND ${CMAKE_COMMAND} -E chdir ${VOSTREL_ZIP_DIR} ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip
          --format=zip vostrel.exe vostrel.xml README.txt
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ${VOSTREL_SHIPPED}
  VERBATIM)

set(VOSTREL_MSI ${CMAKE_BINARY_DIR}/vostrel-${PROJECT_VERSION}-x64.msi)
add_custom_command(OUTPUT ${VOSTREL_MSI}
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DFILES=${VOSTREL_DIST}
          -DWXS=${PROJECT_SOURCE_DIR}/packaging/windows/vostrel.wxs -DOUTPUT=${VOSTREL_MSI} ${VOSTREL_SIGN_ARGS}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-msi.cmake
  DEPENDS ${VOSTREL_SHIPPED} ${PROJECT_SOURCE_DIR}/packaging/windows/vostrel.wxs
          ${PROJECT_SOURCE_DIR}/cmake/windows-msi.cmake ${PROJECT_SOURCE_DIR}/cmake/windows-sign.cmake
          ${VOSTREL_SIGN_STAMP}
  VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${CMAKE_BINARY_DIR}/${VOSTREL_ZIP_NAME}.zip ${VOSTREL_MSI})
