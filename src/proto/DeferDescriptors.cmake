# Run on a generated .pb.cc (-DFILE=...): drops the static object that adds the
# file to protobuf's descriptor pool while the library loads. protobuf adds it
# the first time a descriptor of the file is asked for (every reflective use of
# a message asks through its descriptor), so nothing is lost but the parse of
# the whole schema at each start. Fails when the generated code has no such
# object, so that another protobuf's output is looked at, not passed over.
file(READ ${FILE} text)
string(REGEX MATCHALL "\n[A-Z_0-9 ]*static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]*\\([^\n]*\\);" runners "${text}")
list(LENGTH runners count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${FILE}: ${count} descriptor runners where one was expected")
endif()
string(REPLACE "${runners}" "\n// (added to the pool on first use: src/proto/DeferDescriptors.cmake)" text "${text}")
file(WRITE ${FILE} "${text}")
