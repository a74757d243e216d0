# The engine pack lists what the build put in it and nothing else: a core the engine dumped in
# its folder (the folder it runs in) or any other file left there stays out of pack.json.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P packlisting.cmake
set(pack "${WORK_DIR}/engine pack")
file(REMOVE_RECURSE "${pack}")
file(MAKE_DIRECTORY "${pack}")
file(WRITE "${pack}/kelmarra-web" "the program")
file(WRITE "${pack}/core" "a core")
file(WRITE "${pack}/notes.txt" "left behind")
execute_process(COMMAND ${CMAKE_COMMAND} "-DPACK_DIR=${pack}" -DPLATFORM=linux-x86_64 -DVERSION=1.0.0
                  -DFILES=kelmarra-web -P "${SOURCE_DIR}/cmake/MakeEnginePack.cmake"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the pack script failed: ${result}")
endif()
file(READ "${pack}/pack.json" listing)
file(SHA256 "${pack}/kelmarra-web" sum)
string(JSON count LENGTH "${listing}" files)
string(JSON path GET "${listing}" files 0 path)
string(JSON listed GET "${listing}" files 0 sha256)
if(NOT count EQUAL 1 OR NOT path STREQUAL "kelmarra-web" OR NOT listed STREQUAL sum)
  message(FATAL_ERROR "pack.json lists more or other than the program:\n${listing}")
endif()
file(REMOVE_RECURSE "${pack}")
