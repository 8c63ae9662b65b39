/*
 * Writes a database through the server's own schema and stores, then zeros the start of its last
 * page. The inner block closes the connection first, so the file on disk is complete before its
 * bytes are read back.
 */
#include "tests/support/DatabaseFiles.h"

#include <stdexcept>

#include "server/db/Schema.h"
#include "server/db/Stores.h"
#include "tests/support/FileText.h"

void writeDamagedDatabase(const std::string& path) {
    {
        DbConnection db;
        if (!db.open(path)) {
            throw std::runtime_error("cannot write " + path);
        }
        createSchema(db);
        Stores stores(db);
        db.exec("BEGIN");
        for (int i = 0; i < 3000; ++i) {
            stores.groups.add("group-" + std::to_string(i), "Room " + std::to_string(i));
        }
        db.exec("COMMIT");
    }
    std::string bytes = readFile(path);
    // Big-endian page size at offset 16 of the header.
    const size_t pageSize =
        (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    if (pageSize == 0 || bytes.size() < 4 * pageSize) {
        throw std::runtime_error("unexpected database layout in " + path);
    }
    // With 4096-byte pages, the 8 bytes starting at size - 4096 become zero.
    bytes.replace(bytes.size() - pageSize, 8, 8, '\0');
    writeFile(path, bytes);
}
