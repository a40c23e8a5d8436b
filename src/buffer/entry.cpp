// Reading the numbers of the buffer commands' entries.
#include "buffer/entry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "ui/line_input.h"

bool entry_number(const char* text, int base, int64_t lo, int64_t hi, int64_t& out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p + (*p == '-' || *p == '+');
    if (base == 16 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    bool any = base == 16 ? std::isxdigit(static_cast<unsigned char>(*digits))
                          : std::isdigit(static_cast<unsigned char>(*digits));
    if (!any) return false;
    errno = 0;
    long long v = std::strtoll(p, nullptr, base);
    if (errno == ERANGE || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool entry_digits(const char* text, int base, int64_t hi, int64_t& out) {
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(base == 16 ? std::isxdigit(c) : std::isdigit(c))) return false;
    }
    return entry_number(text, base, 0, hi, out);
}

bool read_entry(char (&dest)[ENTRY_CHARS + 1]) {
    return read_line(dest, sizeof dest) == 0;
}
