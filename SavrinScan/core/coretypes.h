#pragma once

// The byte types the core's code is written in, without Qt.
namespace savrin {
using uchar = unsigned char;
using ushort = unsigned short;
} // namespace savrin
