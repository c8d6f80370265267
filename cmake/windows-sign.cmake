# Signs one file in place with osslsigncode (Authenticode, SHA-256), for the
# executable and the installer of the Windows build:
#   cmake -DFILE=f -DPKCS12=key.pfx -DPASSWORD_FILE=pass.txt [-DTIMESTAMP_URL=u] -P windows-sign.cmake
# The password is read from a file, never given on a command line (where
# any user of the host could read it). Without PKCS12 nothing is done.
if(NOT PKCS12)
  return()
endif()
if(NOT PASSWORD_FILE)
  message(FATAL_ERROR "signing ${FILE}: VOSTREL_SIGN_PKCS12 is set but VOSTREL_SIGN_PASSWORD_FILE is not")
endif()
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
set(args sign -pkcs12 ${PKCS12} -readpass ${PASSWORD_FILE} -h sha256 -n Vostrel)
if(TIMESTAMP_URL)
  list(APPEND args -ts ${TIMESTAMP_URL})
endif()
file(REMOVE ${FILE}.signed)
execute_process(COMMAND ${OSSLSIGNCODE} ${args} -in ${FILE} -out ${FILE}.signed
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${FILE}.signed)
  message(FATAL_ERROR "signing ${FILE} failed:\n${output}")
endif()
file(RENAME ${FILE}.signed ${FILE})
message(STATUS "Signed ${FILE}")
