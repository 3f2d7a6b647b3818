# Makes the throw-away key pair of the signed end-to-end test, and the source that builds its
# public key into that test's launcher:
#   cmake -DDIR=<folder> -DTEMPLATE=<src/formats/signing_key.cpp.in> [-DNOT_BEFORE=<unix time>] -P make_e2e_key.cmake
# leaves <folder>/key.pub, key.sec (no password) and signing_key.cpp (with NOT_BEFORE as its floor).
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND minisign -G -W -p "${DIR}/key.pub" -s "${DIR}/key.sec" RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minisign -G failed (${rc}); scripts/setup.sh installs minisign")
endif()
file(STRINGS "${DIR}/key.pub" lines)
list(GET lines 1 SORVAN_SIGNING_PUBLIC_KEY)
if(NOT DEFINED NOT_BEFORE)
  set(NOT_BEFORE 0)
endif()
set(SORVAN_SIGNED_NOT_BEFORE ${NOT_BEFORE})
configure_file("${TEMPLATE}" "${DIR}/signing_key.cpp" @ONLY)
