#pragma once

#include <cstddef>

// Screens the XML text of a saved state before it reaches the framework's XML
// reader. That reader reads past the end of its text on a character reference
// cut short ("&#x" at the end, or followed by a non-hex character) or on a
// broken UTF-8 sequence, and recurses once per nesting level, so a damaged or hostile state block could
// crash the host. Every state this plug-in writes passes the screen.
namespace state_text
{
inline constexpr int maximumNestingDepth = 64;

// True when the text is valid UTF-8, every '&' starts one of the entities the framework writes (&amp;
// &quot; &apos; &lt; &gt; or a complete decimal or hexadecimal character
// reference) and no element nests deeper than maximumNestingDepth.
bool isSafeForXmlReader(const char* utf8, size_t numBytes);
} // namespace state_text
