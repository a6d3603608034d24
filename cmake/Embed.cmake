# Writes OUT, a C++ source defining `extern const std::string_view NAME` with the bytes of IN.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace {\nconstexpr char data[] = {${bytes} 0};\n}\n\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME}(data, ${size});\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
