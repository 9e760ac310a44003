# Writes OUT, a C++ file defining NAME as the text of IN (the gateway carries its page
# script, so an installed gateway needs no file beside it).
file(READ ${IN} text)
file(WRITE ${OUT} "namespace gateway {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"corvane_web(${text})corvane_web\";\n}\n")
