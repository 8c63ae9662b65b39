#pragma once
// The document folder, made ready before anything depends on it: it is a
// folder the server can write, its Files folder is too, and its database
// opens and passes its check. The server never runs without them. Main
// thread, at start-up.

#include <string>

// Makes docDir (with every missing parent when makeParents, else only when
// its parent exists) and its Files folder, and checks the database file
// without writing to it. Empty when all is ready; otherwise the one line
// naming the path and the cause. Nothing is made after the first problem.
std::string prepareDocumentFolder(const std::string& docDir, bool makeParents);
