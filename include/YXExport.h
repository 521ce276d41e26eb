#pragma once
// YX_EXPORT marks what the shared SDK library offers a host: the public classes
// (on the class) and the public free functions (on the declaration). The SDK is
// compiled with hidden visibility, so everything else, its internals and the
// generated wire classes among them, stays out of the library's symbol table.
//
// YX_HIDDEN marks the implementation class nested in a public class (its Impl),
// and the constructor that takes one: nested in an exported class it would be
// exported with it, and each of its private changes would then change the
// library's ABI.

#if defined(__GNUC__) || defined(__clang__)
#define YX_EXPORT __attribute__((visibility("default")))
#define YX_HIDDEN __attribute__((visibility("hidden")))
#else
#define YX_EXPORT
#define YX_HIDDEN
#endif
