# Compiles every file of the built interface (DIST) into a GResource C source
# (OUT) with glib-compile-resources; the shell serves them under velmora://app/.
# Run as: cmake -DDIST=... -DOUT=... -DXML=... -DGLIB_COMPILE_RESOURCES=... -P embed_ui.cmake

if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "${DIST}/index.html is missing: build the interface first (cd ui && npm ci && npm run build)")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/velmora/desktop/ui\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(REPLACE ">" "&gt;" escaped "${escaped}")
  string(APPEND xml "    <file>${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${XML}" "${xml}")

execute_process(
  COMMAND "${GLIB_COMPILE_RESOURCES}" "--sourcedir=${DIST}" --generate-source --manual-register
          --c-name=velmora_ui "--target=${OUT}.new" "${XML}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${DIST}")
endif()
# Replace the source only when the interface changed, so nothing recompiles
# otherwise.
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
