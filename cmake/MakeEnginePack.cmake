# Writes PACK_DIR/pack.json for the web engine pack: what the pack is, which protocol and
# platform it is for, and every file in it with its SHA-256, computed from the files as built.
# Run by the build after the engine program is linked:
#   cmake -DPACK_DIR=... -DPLATFORM=... -DVERSION=... -P MakeEnginePack.cmake
string(TIMESTAMP BUILT "%Y-%m-%dT%H:%M:%SZ" UTC)
file(GLOB_RECURSE files RELATIVE ${PACK_DIR} ${PACK_DIR}/*)
list(REMOVE_ITEM files pack.json)
list(SORT files)
set(entries "")
foreach(path IN LISTS files)
  if(IS_DIRECTORY ${PACK_DIR}/${path})
    continue()
  endif()
  file(SHA256 ${PACK_DIR}/${path} sum)
  if(entries)
    string(APPEND entries ",\n")
  endif()
  string(APPEND entries "    {\"path\": \"${path}\", \"sha256\": \"${sum}\"}")
endforeach()
file(WRITE ${PACK_DIR}/pack.json.tmp "{
  \"pack\": \"kelmarra.web\",
  \"version\": \"${VERSION}\",
  \"proto\": 1,
  \"engine\": \"kelmarra-web\",
  \"engine_version\": \"${VERSION}\",
  \"platform\": \"${PLATFORM}\",
  \"built\": \"${BUILT}\",
  \"files\": [
${entries}
  ],
  \"licences\": []
}
")
file(RENAME ${PACK_DIR}/pack.json.tmp ${PACK_DIR}/pack.json)
