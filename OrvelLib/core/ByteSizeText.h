#pragma once

#include <QString>

#include <cstdint>

namespace orvel {

// A size in bytes as the user reads it: decimal units (a megabyte is 1,000,000 bytes, as the
// label says MB), one decimal, in the desktop's number format: "301.3 MB". Every text that shows
// a byte size uses this one spelling.
QString byteSizeText(int64_t bytes);

} // namespace orvel
