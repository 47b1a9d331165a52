/*
 * Turns colour texts into colour references: a comma selects the decimal form, otherwise six
 * characters select the hexadecimal one.
 */
#include "roomclient/skin/colortext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvfile.h"

ColorRef ParseHexColor(std::string_view text) {
    if (text.size() != 6) return 0;
    std::string copy(text);  // sscanf needs the terminating NUL
    unsigned int r = 0, g = 0, b = 0;
    // Components after the first pair that does not scan stay 0.
    std::sscanf(copy.c_str(), "%02x%02x%02x", &r, &g, &b);
    return MakeColorRef(r, g, b);
}

ColorRef ParseColor(std::string_view text) {
    size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
        std::string copy(text);
        const char* red = copy.c_str();
        // The comma's position in the view holds for the copy too: in "61,113,137" it is 2, so
        // green starts at index 3.
        const char* green = red + comma + 1;
        const char* second = std::strchr(green, ',');
        uint32_t r = static_cast<uint32_t>(KeyValueFile::Atoi(red));
        uint32_t g = static_cast<uint32_t>(KeyValueFile::Atoi(green));
        uint32_t b = second ? static_cast<uint32_t>(KeyValueFile::Atoi(second + 1)) : 0;
        // Only the low 8 bits of each number survive, so 256 becomes 0 and -1 becomes 255.
        return MakeColorRef(r, g, b);
    }
    if (text.size() == 6) return ParseHexColor(text);
    return 0;
}
