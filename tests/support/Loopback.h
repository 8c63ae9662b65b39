#pragma once
// Loopback sockets for tests and benchmarks that talk to real servers on
// this machine. Any thread; each call works on its own socket.

#include <cstdint>

// A TCP port that was free on all interfaces a moment ago.
uint16_t freePort();

// A socket connected to 127.0.0.1:port, with Nagle's delay off, or -1 with
// errno telling why. A receive buffer size above 0 is set before connecting,
// to make a peer that reads slowly or not at all.
int connectLoopback(uint16_t port, int receiveBufferSize = 0);

// connectLoopback, tried again until it succeeds or timeoutMs has passed
// (once only for 0).
int connectLoopbackWithin(uint16_t port, int timeoutMs);

// Whether 127.0.0.1:port accepts a connection within timeoutMs.
bool waitForPort(uint16_t port, int timeoutMs);
