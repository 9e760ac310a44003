# Writes OUT, a C++ file with the table kWebFiles: each file of NAMES (comma-separated, in
# DIR) by its name with its text (the gateway carries its own pages and scripts, so an
# installed gateway needs no file beside it). Given IN and NAME instead: OUT defines NAME
# as the text of IN.
if(NOT DEFINED NAMES)
  file(READ ${IN} text)
  file(WRITE ${OUT} "namespace gateway {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"corvane_web(${text})corvane_web\";\n}\n")
  return()
endif()
string(REPLACE "," ";" names "${NAMES}")
set(body "namespace gateway {\nstruct WebFile {\n    const char* name;\n    const char* text;\n};\n")
string(APPEND body "extern const WebFile kWebFiles[];\nextern const int kWebFileCount;\nconst WebFile kWebFiles[] = {\n")
set(count 0)
foreach(name ${names})
  file(READ ${DIR}/${name} text)
  string(FIND "${text}" ")corvane_web" bad)
  if(NOT bad EQUAL -1)
    message(FATAL_ERROR "${name} holds the raw string's delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"corvane_web(${text})corvane_web\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "};\nconst int kWebFileCount = ${count};\n}  // namespace gateway\n")
file(WRITE ${OUT} "${body}")
