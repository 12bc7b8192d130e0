/*
 * Screens saved-state text before it is parsed as XML. The text must first be strict UTF-8; a
 * single pass then requires every '&' to begin a complete entity and counts element nesting.
 * entityLength reports how many bytes after an '&' form one entity so the scan can step over them,
 * and isValidUtf8 decodes each sequence to refuse overlong, surrogate and out-of-range code
 * points.
 */
#include "StateText.h"

#include <cstring>
#include <initializer_list>

namespace state_text
{
namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool startsWith(const char* text, size_t available, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return available >= length && std::memcmp(text, prefix, length) == 0;
}

// Length of a well-formed entity that starts at text (just after the '&'),
// or 0 when there is none.
size_t entityLength(const char* text, size_t available)
{
    for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        if (startsWith(text, available, named))
            return std::strlen(named);

    // A numeric reference needs '#', at least one digit and a closing ';' inside the text: "#65;"
    // gives 4 and "#x41;" gives 5. More than 8 hex or 12 decimal digits stop the scan short of the
    // ';' and give 0.
    if (available < 3 || text[0] != '#')
        return 0;
    const bool hex = text[1] == 'x' || text[1] == 'X';
    const size_t first = hex ? 2 : 1;
    const size_t maxDigits = hex ? 8 : 12;
    size_t i = first;
    while (i < available && i - first < maxDigits && (hex ? isHexDigit(text[i]) : isDigit(text[i])))
        ++i;
    const bool hasDigits = i > first;
    return hasDigits && i < available && text[i] == ';' ? i + 1 : 0;
}
// Strict UTF-8: no stray continuation bytes, no cut-off, overlong or
// surrogate sequences, nothing above U+10FFFF. The reader steps over a
// sequence by its lead byte alone, so a broken one could carry it past the
// end of the text.
bool isValidUtf8(const unsigned char* text, size_t numBytes)
{
    size_t i = 0;
    while (i < numBytes)
    {
        const unsigned lead = text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra;
        unsigned codePoint;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, codePoint = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, codePoint = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, codePoint = lead & 0x07;
        else
            return false;
        // The last continuation byte, at index i + extra, must lie inside the text.
        if (i + extra >= numBytes)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Each length has a smallest code point; a value under it is overlong, so C0 80 decodes to
        // 0 and is refused.
        static constexpr unsigned smallestOfLength[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallestOfLength[extra] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
} // namespace

bool isSafeForXmlReader(const char* utf8, size_t numBytes)
{
    if (!isValidUtf8(reinterpret_cast<const unsigned char*>(utf8), numBytes))
        return false;

    int depth = 0;
    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = utf8[i];
        if (c == '&')
        {
            const size_t length = entityLength(utf8 + i + 1, numBytes - i - 1);
            if (length == 0)
                return false;
            // Skips the entity body; the loop's ++i then steps past its ';'.
            i += length;
        }
        else if (c == '<' && i + 1 < numBytes)
        {
            // '</' closes an element and '/>' self-closes one. '<?' and '<!' open nothing, and any
            // other '<' opens one; the scan fails as soon as the open count exceeds
            // maximumNestingDepth.
            const char next = utf8[i + 1];
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!' && ++depth > maximumNestingDepth)
                return false;
        }
        else if (c == '/' && i + 1 < numBytes && utf8[i + 1] == '>')
        {
            --depth;
        }
    }
    return true;
}
} // namespace state_text
