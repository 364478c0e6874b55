#pragma once

// The entry shared by the request fuzz target and its corpus replay test:
// one input is one request to the server's handler (method, URL, Host
// header, body), with a scanner that is not there, so that every answer
// comes at once. The body also goes to the scan settings reader alone.
#include <cstddef>
#include <cstdint>

namespace esclfuzz {

// Input layout: a byte choosing the method, then the URL up to the first
// newline, the Host header up to the next, the rest is the body.
void runInput(const uint8_t* data, size_t size);

} // namespace esclfuzz
