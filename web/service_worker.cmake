# Writes OUTPUT, the page's service worker, from TEMPLATE (web/sw.js): its
# list of the page's files, FILES (names in the folder PAGE), and the digest
# of their names and contents, which names its cache. The build runs it once
# the page's other files are in place; a test may run it again on a copy of
# the page with a file changed, as a deploy's build would.
set(list "")
set(contents "")
foreach(file ${FILES})
  file(SHA256 ${PAGE}/${file} sum)
  string(APPEND contents "${file} ${sum}\n")
  list(APPEND list "'${file}'")
endforeach()
string(SHA256 digest "${contents}")
string(SUBSTRING ${digest} 0 16 PAGE_DIGEST)
list(JOIN list ", " PAGE_FILES)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
