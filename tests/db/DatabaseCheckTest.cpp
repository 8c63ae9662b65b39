// The check a database file passes before the server writes to it, on real
// files: what it finds, and that it changes none of them.

#include "server/db/DatabaseCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "server/db/Schema.h"
#include "tests/support/DatabaseFiles.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

// Each case makes its file (or leaves the path empty) in a fresh folder, then runs
// checkDatabaseFile once. An empty expected cause demands an empty result; any other is a required
// prefix. Whatever the case, the bytes read before and after the check must be equal, so the check
// may neither repair nor extend a file, and its cause must fit on one line.
TEST(DatabaseCheckTest, FindsWhatKeepsTheServerFromItsDatabaseAndTouchesNothing) {
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        // The cause must begin with this; empty: the file is fine.
        std::string cause;
    } cases[] = {
        {"missing", [](const std::string&) {}, ""},
        {"sound",
         [](const std::string& path) {
             DbConnection db;
             ASSERT_TRUE(db.open(path));
             createSchema(db);
         },
         ""},
        {"empty file", [](const std::string& path) { writeFile(path, ""); }, ""},
        {"text", [](const std::string& path) { writeFile(path, "rows, in a way\n"); },
         "file is not a database"},
        {"damaged page", writeDamagedDatabase, "quick_check: *** in database main *** "},
        {"damaged first page",
         [](const std::string& path) {
             writeDamagedDatabase(path);
             std::string bytes = readFile(path);
             // Starts from the same damaged file as the case above, then overwrites the eight
             // bytes at offset 100 with 0x07; the expected cause changes from the quick_check text
             // to "database disk image is malformed".
             bytes.replace(100, 8, 8, '\x07');  // the schema table's page header
             writeFile(path, bytes);
         },
         "database disk image is malformed"},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("sonavel.db");
        c.make(path);
        const std::string before = readFile(path);
        const std::string cause = checkDatabaseFile(path);
        if (c.cause.empty()) {
            EXPECT_EQ(cause, "");
        } else {
            // rfind with a start of 0 can only match at position 0, so this is a prefix test: the
            // cause may carry more detail after the expected text.
            EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
        }
        EXPECT_EQ(cause.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(readFile(path), before) << "byte for byte as it was";
        // Only the "missing" case may still lack its file afterwards, so the check never creates
        // the file it was asked about.
        EXPECT_EQ(std::filesystem::exists(path), std::string(c.name) != "missing");
    }
}

TEST(DatabaseCheckTest, FileTheServerCannotWriteIsFound) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes a file whatever its mode";
    }
    TempDir dir;
    const std::string path = dir.file("sonavel.db");
    {
        DbConnection db;
        ASSERT_TRUE(db.open(path));
        createSchema(db);
    }
    // The file is whole and made by the test itself; with mode 0444 and a non-root effective user
    // the check must return exactly the system's text for the refused access, with no prefix.
    chmod(path.c_str(), 0444);
    EXPECT_EQ(checkDatabaseFile(path), "Permission denied");
}
