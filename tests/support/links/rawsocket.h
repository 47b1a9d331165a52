// Raw socket helpers of the tests that play a link's far end byte by byte.
#pragma once

#include <cstddef>

// Reads exactly n bytes; false at end of stream, on error or after 20 s without data.
bool ReadExact(int fd, void* out, size_t n);
