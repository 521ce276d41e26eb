#pragma once
// YX_EXPORT marks what the shared SDK library offers a host: the public classes
// (on the class) and the public free functions (on the declaration). The SDK is
// compiled with hidden visibility, so everything else, its internals and the
// generated wire classes among them, stays out of the library's symbol table.

#if defined(__GNUC__) || defined(__clang__)
#define YX_EXPORT __attribute__((visibility("default")))
#else
#define YX_EXPORT
#endif
