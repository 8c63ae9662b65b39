#pragma once
// HTTP requests for tests that talk to real web servers. Test thread.

#include <cstdint>
#include <string>

// "GET path HTTP/1.0" to 127.0.0.1:port, retried until it connects or
// timeoutMs passes; the whole response, or empty text.
std::string httpGet(uint16_t port, const std::string& path, int timeoutMs);
