# Builds the Windows installer from packaging/windows/vostrel.wxs with wixl:
#   cmake -DVERSION=4.0.0 -DFILES=dir -DWXS=vostrel.wxs -DOUTPUT=x.msi
#         [-DPKCS12=... -DPASSWORD_FILE=... -DTIMESTAMP_URL=...] -P windows-msi.cmake
# FILES holds vostrel.exe, vostrel.xml and README.txt as they are shipped.
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
file(REMOVE ${OUTPUT})
# wixl takes the files' sources relative to where it runs.
execute_process(COMMAND ${WIXL} -a x64 -D Version=${VERSION} -o ${OUTPUT} ${WXS} WORKING_DIRECTORY ${FILES}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "wixl failed on ${WXS}:\n${output}")
endif()
# wixl drops NeverOverwrite and Permanent, and removes the installed version
# before installing a new one: without both the operator's configuration
# would be deleted by every upgrade. 400 = 64-bit component (256) +
# never overwrite an existing key file (128) + never uninstalled (16).
# wixl also knows no AllowSameVersionUpgrades: an MSI rebuilt for the same
# version (a new product code) would be installed beside the old one, both
# owning the one service. The row that finds an older version is replaced
# (its attributes are part of its key) by one that includes this version:
# 513 = migrate features (1) + the maximum version included (512).
file(READ ${WXS} wxs)
string(REGEX MATCH "UpgradeCode=\"([^\"]+)\"" found "${wxs}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "no UpgradeCode in ${WXS}")
endif()
set(upgrade_code "{${CMAKE_MATCH_1}}")
execute_process(COMMAND ${MSIBUILD} ${OUTPUT}
                -q "UPDATE Component SET Attributes = 400 WHERE Component = 'Configuration'"
                -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
                -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('${upgrade_code}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "msibuild failed on ${OUTPUT}:\n${output}")
endif()
set(FILE ${OUTPUT})
include(${CMAKE_CURRENT_LIST_DIR}/windows-sign.cmake)
