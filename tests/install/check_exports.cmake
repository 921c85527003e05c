# Every dynamic symbol that librarazurorov defines belongs to an exported
# class or function of the public headers; internal helpers stay hidden.
#   LIBRARY   the module
#   OBJDUMP, CXXFILT  a DLL: its export table is read with `objdump -p` and
#             the names demangled with c++filt; otherwise `nm -D` reads the
#             shared object's dynamic symbols
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  # The names of the export table: "\t[   7] _ZN...".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)+" names "${table}")
  string(REGEX REPLACE "\\[Ordinal/Name Pointer\\] Table\n" "" names "${names}")
  string(REGEX REPLACE "\t\\[ *[0-9]+\\] " "" names "${names}")
  if(names STREQUAL "")
    message(FATAL_ERROR "no export table in ${LIBRARY}")
  endif()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/exported_names.txt "${names}")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/exported_names.txt
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "c++filt failed")
  endif()
else()
  execute_process(COMMAND nm -D --defined-only -C ${LIBRARY}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
endif()
string(REPLACE "\n" ";" lines "${out}")
set(allowed
  "zu_com::" "zu_std::" "TBinaryValue" "TBinValue<unsigned char>" "TSimpleBinValue"
  "TKeyValueArrayDescriptor" "TConstSizeKeyValueArrayDescr" "TNullSizeKeyValueArrayDescr"
  "TConstSizeInFileKeyValueArrayDescr" "TNotConstSizeInFileKeyValueArrayDescr"
  "TGenericRegistryKeyImp" "TGenericRegistryKeyPtr" "TGenericRegistryKey" "TGenericRegistryValue"
  "TGenRegKeyIterator" "TGenRegValueIterator" "TGenRegKeyNotifyTarget" "TNotifyTargetList"
  "TSettingKeyScheme" "TInKeyImp" "TInKey" "TInImageKey" "TInFileKey" "TCSInFileKey"
  "TUINT8Resource" "TInResKey" "TStringLookup" "TGenRegOutFile" "MultiplyDimensions"
  "boost::" "std::" "__gnu_cxx::" "operator<< <" "_init" "_fini" "_edata" "_end" "__bss_start"
  "__odr_asan" "__asan" "__ubsan" "__sanitizer")
set(bad "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" sym "${line}")
  # Compiler-made companions of a class carry its name after a fixed prefix.
  string(REGEX REPLACE "^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for |construction vtable for |non-virtual thunk to |virtual thunk to )+" "" sym "${sym}")
  # A function template's name follows its return type.
  string(REGEX MATCH "^(unsigned |const |signed )*[A-Za-z_:0-9]+[ *&]+" ret "${sym}")
  string(LENGTH "${ret}" retlen)
  string(SUBSTRING "${sym}" ${retlen} -1 bare)
  if(sym STREQUAL "")
    continue()
  endif()
  set(ok FALSE)
  foreach(prefix ${allowed})
    string(FIND "${sym}" "${prefix}" pos)
    string(FIND "${bare}" "${prefix}" barepos)
    if(pos EQUAL 0 OR barepos EQUAL 0)
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND bad "${sym}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "symbols exported that no public class owns:\n  ${bad}")
endif()
foreach(required "TSettingKeyScheme::Root()" "TGenericRegistryKey::DeepCopy" "TInFileKey::Save"
                 "TGenRegOutFile::DeepCopy" "TSimpleBinValue::SetData" "TCSInFileKey::Mutex")
  string(FIND "${out}" "${required}" pos)
  if(pos LESS 0)
    message(FATAL_ERROR "not exported: ${required}")
  endif()
endforeach()
message(STATUS "exports ok")
