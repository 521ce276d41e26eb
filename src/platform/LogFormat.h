#pragma once
// How a log record's text is made (the console's lines too).

#include <cstdarg>
#include <string>
#include <string_view>

namespace yx::log {

// Room for a formatted line: on the stack when it fits.
struct LineBuffer {
    char stack[1024];
    std::string heap;
};

// `format` with `args` as printf writes it, except that every control an
// argument brings (the C0 and C1 sets, DEL, U+2028 and U+2029: LogEscaping.h)
// is written \xHH byte by byte, so that no value can forget its escaping and
// forge a record or drive a terminal; the format's own bytes (its line breaks)
// stay. The text lives in `buffer`.
std::string_view formatLine(LineBuffer& buffer, const char* format, va_list args);

}  // namespace yx::log
