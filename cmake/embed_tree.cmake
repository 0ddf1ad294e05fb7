# Script mode (cmake -P): writes OUTPUT, a C++ source whose function
# NAMESPACE::FUNCTION() returns every file below ROOT as a FileTree.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ ${ROOT}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One extra zero keeps empty files legal C++; it is not part of the content.
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(REPLACE "\\" "\\\\" quoted "${name}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(APPEND entries
    "      {\"${quoted}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from ${ROOT}. Do not edit.
#include <map>
#include <string>
#include <string_view>

#include \"common/file_tree.h\"

namespace {
${arrays}}  // namespace

namespace ${NAMESPACE} {

brenlo::FileTree ${FUNCTION}() {
  return brenlo::FileTree(std::map<std::string, std::string_view>{
${entries}  });
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
