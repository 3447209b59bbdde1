# The sample installation palinfo runs as, laid out beside palinfo.exe and MxPal.dll. Its
# registry values (sample/sample.reg) are imported into the build tree's Wine prefix by the
# set-up.
set(_mxpal_sample_files
  identityver.ini
  en-US/identity.ini
  de-DE/identity.ini
  ARCH/en-US/identity.ini
  ARCH/de-DE/identity.ini)
foreach(_file IN LISTS _mxpal_sample_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sample/${_file} ${MXPAL_BIN_DIR}/${_file} COPYONLY)
endforeach()
