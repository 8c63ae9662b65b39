#pragma once
// The peers of the peer-limits benchmark, run in a child process so that the
// server's descriptors and memory are measured on their own. One epoll loop
// on the child's main thread serves the control line and every peer.

// Reads one command line at a time from control and answers with one line:
//   "idle <port> <n>"   connects n peers registered as idle-<i> that read and
//                       drop everything; "ready <k>" once k = n of them have
//                       had a heartbeat (at most 30 s)
//   "attack <port> <n>" connects n peers that never register, each sending
//                       one frame of the largest length less its last byte;
//                       "sent <whole> <closed> <unconnected> <unfinished>" once
//                       every peer has sent all of it or was closed by the
//                       server (at most 300 s)
//   "abort"             during an attack: stops sending and answers it
//   "open"              "open <k>": attackers the server has not closed
//   "close-idle", "close-attackers" -> "ok"
//   "quit"              closes everything and returns
void runLimitPeers(int control);
