# cmake -DIN=<file> -DOUT=<file.cpp> -DSYM=<identifier> -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp" "#include <cstddef>\nextern const unsigned char ${SYM}[] = {\n${body}\n};\nextern const std::size_t ${SYM}_size = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
