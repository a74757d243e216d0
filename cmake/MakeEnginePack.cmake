# Writes PACK_DIR/pack.json for the web engine pack: what the pack is, which protocol and
# platform it is for, and each of its files with its SHA-256, computed from the files as built.
# Run by the build after the engine program is linked:
#   cmake -DPACK_DIR=... -DPLATFORM=... -DVERSION=... -DFILES=a;b -P MakeEnginePack.cmake
# FILES names what the build put in the folder. Nothing else there is listed: the engine runs in
# that folder, so a core it dumped, or anything else left there, would otherwise become part of
# the pack.
string(TIMESTAMP BUILT "%Y-%m-%dT%H:%M:%SZ" UTC)
set(files ${FILES})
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
