/*
 * Tests the upload key helpers and FileContext directly, without a server. frontBackKey builds a
 * key from two digests and a size, verifyUploadKey recomputes the digests over a file on disk and
 * compares them, and uploadFileName reduces a client path to one element. FileContext is driven
 * through open, write and close, then verify or finish, and leaving its scope unfinished must
 * remove its partial file.
 */
#include "server/core/UploadKey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "common/Md5.h"
#include "server/core/FileContext.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

// Writes size bytes of a pattern that depends on each byte's position to name in dir, and returns
// the path; the front and back ranges of a long file therefore hold different bytes.
std::string writeFile(const TempDir& dir, const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
    }
    std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace

TEST(UploadKeyTest, FrontBackKeyUpperCasesDigestsAndPrintsSize) {
    EXPECT_EQ(frontBackKey("abcdef0123", "ffee", 42), "ABCDEF0123-FFEE-42");
    EXPECT_EQ(frontBackKey("ABC", "Def", 0), "ABC-DEF-0");
    EXPECT_EQ(frontBackKey("a", "b", 9007199254740993LL), "A-B-9007199254740993");
}

// Sizes around the range length: below, exactly at and above it.
TEST(UploadKeyTest, FrontBackCheckAtRangeBoundaries) {
    TempDir dir;
    // The sizes cover an empty file, one shorter than a range, one exactly a range long and one
    // 4097 bytes longer.
    const size_t sizes[] = {0, 1000, static_cast<size_t>(kUploadRange),
                            static_cast<size_t>(kUploadRange) + 4097};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string path = writeFile(dir, "f.bin", size);
        std::string front;
        std::string back;
        ASSERT_TRUE(getMd5(path, front, 0, kUploadRange));
        // backRangeOffset is 0 while the file fits in one range and size minus kUploadRange beyond
        // it, so a file of kUploadRange + 4097 bytes has its back range start at 4097.
        ASSERT_TRUE(getMd5(path, back, backRangeOffset(static_cast<int64_t>(size)), kUploadRange));
        if (size <= static_cast<size_t>(kUploadRange)) {
            EXPECT_EQ(backRangeOffset(static_cast<int64_t>(size)), 0);
            EXPECT_EQ(front, back);
        } else {
            EXPECT_EQ(backRangeOffset(static_cast<int64_t>(size)), 4097);
            EXPECT_NE(front, back);
        }
        const int64_t n = static_cast<int64_t>(size);
        // The client may send lower-case digests; the key is upper-cased.
        EXPECT_TRUE(verifyUploadKey(frontBackKey(lowerHex(front), lowerHex(back), n), path));
        // Each wrong piece must fail on its own: a size one too large, a front digest with an
        // extra digit, a back digest with an extra digit.
        EXPECT_FALSE(verifyUploadKey(frontBackKey(front, back, n + 1), path));
        EXPECT_FALSE(verifyUploadKey(frontBackKey(back + "0", back, n), path));
        EXPECT_FALSE(verifyUploadKey(frontBackKey(front, front + "0", n), path));
    }
}

TEST(UploadKeyTest, WholeFileKeyAndMalformedKeys) {
    TempDir dir;
    std::string path = writeFile(dir, "w.bin", 5000);
    std::string whole;
    ASSERT_TRUE(getMd5(path, whole));
    EXPECT_TRUE(verifyUploadKey(whole, path));
    // The whole-file key is compared as sent: lower-case digits fail.
    EXPECT_FALSE(verifyUploadKey(lowerHex(whole), path));
    EXPECT_FALSE(verifyUploadKey(whole, dir.file("missing.bin")));

    std::string front;
    ASSERT_TRUE(getMd5(path, front, 0, kUploadRange));
    // A front/back key needs exactly three pieces split by '-', and its last piece must be a plain
    // decimal that fits in int64_t; even a leading space refuses it.
    const std::string bad[] = {
        "",                                             // no piece
        front + "-" + front,                            // two pieces
        front + "-" + front + "-5000-1",                // four pieces
        front + "-" + front + "-50x0",                  // size not a number
        front + "-" + front + "-99999999999999999999",  // size out of range
        front + "-" + front + "- 5000",
    };
    for (const auto& key : bad) {
        EXPECT_FALSE(verifyUploadKey(key, path)) << key;
    }
    // The front digest in both places passes with the true size, so this 5000-byte file fits in
    // one range and only the malformations above made the other keys fail.
    EXPECT_TRUE(verifyUploadKey(front + "-" + front + "-5000", path));
}

TEST(UploadKeyTest, FileNamesKeepOnlyTheLastPathElement) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // Both '/' and '\\' split path elements and only the last is kept, spaces and quotes included;
    // a name that is empty, '.', '..', ends in a separator or holds a NUL byte is refused.
    const Case cases[] = {
        {"song.mp3", true, "song.mp3"},
        {"../../etc/passwd", true, "passwd"},
        {"..\\..\\win.ini", true, "win.ini"},
        {"/abs/path/a b.wav", true, "a b.wav"},
        {"dir\\sub/mixed.mp3", true, "mixed.mp3"},
        {"it's \"odd\".mp3", true, "it's \"odd\".mp3"},
        {"", false, ""},
        {".", false, ""},
        {"..", false, ""},
        {"dir/..", false, ""},
        {"dir\\.", false, ""},
        {"trailing/", false, ""},
        {std::string("a\0b.mp3", 7), false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(uploadFileName(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// The bytes go to a partial file of their own; only finish() puts them under
// the name, replacing a link there instead of writing through it, and an
// unfinished upload leaves nothing behind.
TEST(UploadKeyTest, FileContextWritesApartAndMovesOnlyWhenFinished) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("partial"));
    std::filesystem::create_directory(dir.file("files"));
    auto partials = [&] {
        return std::distance(std::filesystem::directory_iterator(dir.file("partial")),
                             std::filesystem::directory_iterator());
    };
    // The key is the digest of "abc", so verify() passes only once exactly those three bytes are
    // in the partial file.
    const std::string key = getMd5("abc", 3);
    {
        FileContext ctx(key, dir.file("partial"), dir.file("files/up.bin"));
        EXPECT_FALSE(ctx.write(reinterpret_cast<const uint8_t*>("x"), 1));  // not open yet
        ASSERT_TRUE(ctx.open());
        EXPECT_TRUE(ctx.write(reinterpret_cast<const uint8_t*>("abc"), 3));
        EXPECT_TRUE(ctx.write(nullptr, 0));
        ctx.close();
        // After close the bytes sit in one partial file, and the target name stays absent until
        // finish().
        EXPECT_EQ(partials(), 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file("files/up.bin")));
        EXPECT_TRUE(ctx.verify());
    }
    // Leaving the scope without finish() removed the partial file and created nothing under the
    // target name.
    EXPECT_EQ(partials(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("files/up.bin")));

    writeFile(dir.file("secret"), "keep");
    // The target name is made a symbolic link to a file outside the files folder, to show that
    // finish() does not write through it.
    std::filesystem::create_symlink(dir.file("secret"), dir.file("files/up.bin"));
    {
        FileContext ctx(key, dir.file("partial"), dir.file("files/up.bin"));
        ASSERT_TRUE(ctx.open());
        EXPECT_TRUE(ctx.write(reinterpret_cast<const uint8_t*>("abc"), 3));
        ctx.close();
        EXPECT_TRUE(ctx.finish());
    }
    EXPECT_EQ(partials(), 0);
    // finish() replaced the link itself with a regular file, and the file it pointed at kept its
    // content.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("files/up.bin")));
    EXPECT_EQ(readFile(dir.file("files/up.bin")), "abc");
    EXPECT_EQ(readFile(dir.file("secret")), "keep");

    FileContext unwritable(key, dir.file("no/such/folder"), dir.file("files/f.bin"));
    EXPECT_FALSE(unwritable.open());
    EXPECT_FALSE(unwritable.write(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_FALSE(unwritable.finish());
}

TEST(UploadKeyTest, FailedWriteIsReported) {
    TempDir dir;
    FileContext ctx("KEY", dir.path(), dir.file("f.bin"));
    ASSERT_TRUE(ctx.open());
    // While FileSizeLimit holds a 4096-byte limit, writing 8192 bytes must make write return
    // false.
    FileSizeLimit limit(4096);
    std::vector<uint8_t> bytes(8192, 1);
    EXPECT_FALSE(ctx.write(bytes.data(), bytes.size()));
}
