#pragma once
// HTTP requests for tests that talk to real web servers. Test thread.

#include <cstdint>
#include <string>

// "<method> path HTTP/1.0" to 127.0.0.1:port, with body (and its
// Content-Length) when it is not empty, retried until it connects or
// timeoutMs passes; the whole response, or empty text.
std::string httpRequest(uint16_t port, const std::string& method, const std::string& path,
                        int timeoutMs, const std::string& body = "");

std::string httpGet(uint16_t port, const std::string& path, int timeoutMs);
