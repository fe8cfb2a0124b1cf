# Identity of the application server that belongs to the plug-in. The
# plug-in's exports answer it and the process form's connection carries the
# same two DCOM values, so it is offered to every target through
# vgn_server_identity, defined before the folders that use it.
set(VGN_SERVER_GUID "{E933C066-630F-40FE-A003-2C5B13306191}" CACHE STRING
  "Class identifier of the DCOM application server")
set(VGN_SERVER_NAME "VGnPmtab.VGnPmtabDmr" CACHE STRING
  "Program identifier of the DCOM application server")
set(VGN_SERVER_GUID_NET "{613449E6-5AD5-45B9-804D-A210C1D05906}" CACHE STRING
  "Identifier of the .NET application server")
set(VGN_SERVER_NAME_NET "VGnPmtabBD.VGnPmtab" CACHE STRING
  "Type and assembly name of the .NET application server")
set(VGN_PUBLIC_KEY_TOKEN "613449e65ad545b9" CACHE STRING
  "Public key token of the .NET server assembly (16 lowercase hexadecimal digits)")

set(vgn_guid_pattern "^{[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+}$")
foreach(guid VGN_SERVER_GUID VGN_SERVER_GUID_NET)
  string(LENGTH "${${guid}}" guid_length)
  if(NOT "${${guid}}" MATCHES "${vgn_guid_pattern}" OR NOT guid_length EQUAL 38)
    message(FATAL_ERROR "${guid} must be a class identifier in braces, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: '${${guid}}'")
  endif()
endforeach()
foreach(name VGN_SERVER_NAME VGN_SERVER_NAME_NET)
  if(NOT "${${name}}" MATCHES "^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$")
    message(FATAL_ERROR "${name} must be a dotted identifier such as Library.Class: '${${name}}'")
  endif()
endforeach()
if(NOT VGN_PUBLIC_KEY_TOKEN MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
  message(FATAL_ERROR "VGN_PUBLIC_KEY_TOKEN must be 16 lowercase hexadecimal digits: '${VGN_PUBLIC_KEY_TOKEN}'")
endif()

add_library(vgn_server_identity INTERFACE)
target_compile_definitions(vgn_server_identity INTERFACE
  "VGN_SERVER_GUID=\"${VGN_SERVER_GUID}\""
  "VGN_SERVER_NAME=\"${VGN_SERVER_NAME}\""
  "VGN_SERVER_GUID_NET=\"${VGN_SERVER_GUID_NET}\""
  "VGN_SERVER_NAME_NET=\"${VGN_SERVER_NAME_NET}\""
  "VGN_PUBLIC_KEY_TOKEN=\"${VGN_PUBLIC_KEY_TOKEN}\"")
