/*
 * Encodes the text with libqrencode and draws each dark module as a unit square, all in one SVG
 * path over a white background.
 */
#include "qr.h"

#include <qrencode.h>

#include <memory>

namespace {

constexpr int QUIET_ZONE = 4;  // modules of white around the code, as readers need

}  // namespace

std::string QrSvg(std::string_view text)
{
    // The library reads up to a terminating zero, which a string_view need not have.
    const std::string copy(text);
    // Version 0 lets the library pick the smallest version that fits.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) {
        return {};
    }
    const int width = code->width;
    // A 21-module code gives 21 + 2 * 4 = 29 units a side.
    const std::string size = std::to_string(width + 2 * QUIET_ZONE);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + " " + size +
        "\" shape-rendering=\"crispEdges\"><rect width=\"" + size + "\" height=\"" + size +
        "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // The low bit of each module says whether it is dark.
            if ((code->data[y * width + x] & 1U) != 0) {
                // Module (0, 0) becomes "M4 4h1v1h-1z".
                svg += 'M';
                svg += std::to_string(x + QUIET_ZONE);
                svg += ' ';
                svg += std::to_string(y + QUIET_ZONE);
                svg += "h1v1h-1z";
            }
        }
    }
    return svg + "\"/></svg>\n";
}
