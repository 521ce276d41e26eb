# The build identity a module accepts follows its interface: a change to its
# interface header, to a header of the tree that one includes, or to the
# version gives another identity, so a module of that build is refused; the
# same headers elsewhere give the same one.
#   cmake -DROOT=<source tree> -DWORK=<scratch folder> -P ModuleIdentityTest.cmake
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/cmake/YxModuleIdentity.cmake)

set(tree ${WORK}/tree)
function(fresh_tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/src)
  file(COPY ${ROOT}/src/platform ${ROOT}/src/rtc DESTINATION ${tree}/src)
  file(COPY ${ROOT}/include DESTINATION ${tree})
endfunction()
function(call_identity out version)
  yx_module_identity(id headers ${tree} call ${version} ${tree}/src/rtc/CallModule.h)
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

yx_module_identity(original headers ${ROOT} call 0.2.0 ${ROOT}/src/rtc/CallModule.h)
fresh_tree()
call_identity(copied 0.2.0)
if(NOT copied STREQUAL original)
  message(FATAL_ERROR "the same headers elsewhere: '${copied}', not '${original}'")
endif()

# Each row: what changes, the file appended to (or none), the version.
foreach(row "a member of the table:src/rtc/CallModule.h:0.2.0"
            "a type the table passes:src/rtc/RtcTypes.h:0.2.0"
            "the loop the host hands over:include/yx/RunLoop.h:0.2.0"
            "the version::0.3.0")
  string(REPLACE ":" ";" parts "${row}")
  list(GET parts 0 what)
  list(GET parts 1 file)
  list(GET parts 2 version)
  fresh_tree()
  if(file)
    file(APPEND ${tree}/${file} "\nstruct AddedForTheTest {};\n")
  endif()
  call_identity(changed ${version})
  if(changed STREQUAL original)
    message(FATAL_ERROR "${what}: the identity stayed '${original}'")
  endif()
  message(STATUS "${what}: ${changed}")
endforeach()
file(REMOVE_RECURSE ${WORK})
