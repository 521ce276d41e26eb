#pragma once
// YX_EXPORT marks what the shared SDK library offers a host: the public classes
// (on the class) and the public free functions (on the declaration). The SDK is
// compiled with hidden visibility, so everything else, its internals and the
// generated wire classes among them, stays out of the library's symbol table.
//
// YX_HIDDEN marks the implementation class nested in a public class (its Impl),
// the constructor that takes one or a construction key only the SDK can make,
// and the private member functions of a public class: declared in an exported
// class they would be exported with it, and each of their private changes
// would then change the library's ABI.

#if defined(__GNUC__) || defined(__clang__)
#define YX_EXPORT __attribute__((visibility("default")))
#define YX_HIDDEN __attribute__((visibility("hidden")))
#else
#define YX_EXPORT
#define YX_HIDDEN
#endif
