// The QR code of a text (the class address) as an SVG image, for the
// projector and the printed slips.
#pragma once

#include <string>
#include <string_view>

// Empty where the text is too long for a code.
std::string QrSvg(std::string_view text);
