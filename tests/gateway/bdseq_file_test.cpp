// The file that keeps the Sparkplug bdSeq across runs, against a real folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "faces/sparkplug/bdseq_file.h"

using namespace tarvix::gateway;
namespace fs = std::filesystem;

namespace {

// Checks how one small number is written to and read from a file, with real files in a temporary
// folder that each test gets for itself. SetUp derives the path from a store name but creates no
// file, so a test starts with the value missing. Tests then go through write_bd_seq and
// read_bd_seq, or use hold to put down raw contents the writer would not produce. Both functions
// explain a failure in the string passed to them.
class BdSeqFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place; the finished name is then
        // copied to folder_.
        char name[] = "/tmp/tarvix-bdseq-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        path_ = bd_seq_path(folder_ + "/gw1.db");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test reads it. Binary mode keeps them exactly as given.
    void hold(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string folder_, path_;
};

TEST_F(BdSeqFile, LivesBesideTheStore) { EXPECT_EQ(path_, folder_ + "/gw1.db.bdseq"); }

TEST_F(BdSeqFile, WhatIsWrittenIsReadBackWhole) {
    std::string why;
    // Every round after the first replaces an existing file. Ending with 7 after 255 puts a
    // shorter text over a longer one, where leftover digits would show.
    for (int64_t value : {0, 1, 254, 255, 7}) {
        ASSERT_TRUE(write_bd_seq(path_, value, why)) << why;
        EXPECT_EQ(read_bd_seq(path_, why), value);
    }
    EXPECT_FALSE(fs::exists(path_ + ".new")) << "no temporary file left";
    // Only the owner may read or write the file: mode 0600, whatever the umask leaves to others.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(BdSeqFile, ContentsThatAreNotOursStartAfresh) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<int64_t> expected;
        const char* named;  // in the reason
    } cases[] = {
        {.what = "a plain value", .text = "41\n", .expected = 41, .named = ""},
        {.what = "no newline", .text = "41", .expected = 41, .named = ""},
        {.what = "the highest", .text = "255\n", .expected = 255, .named = ""},
        {.what = "out of range", .text = "256\n", .expected = std::nullopt, .named = "from 0 to 255"},
        {.what = "negative", .text = "-1\n", .expected = std::nullopt, .named = "from 0 to 255"},
        {.what = "empty", .text = "", .expected = std::nullopt, .named = "from 0 to 255"},
        {.what = "words", .text = "seven\n", .expected = std::nullopt, .named = "from 0 to 255"},
        {.what = "trailing text", .text = "4 2\n", .expected = std::nullopt, .named = "from 0 to 255"},
        {.what = "too long", .text = std::string(100, '1'), .expected = std::nullopt, .named = "over 16 bytes"},
    };
    for (const Case& c : cases) {
        hold(c.text);
        std::string why;
        EXPECT_EQ(read_bd_seq(path_, why), c.expected) << c.what;
        if (!c.expected) {
            EXPECT_NE(why.find(c.named), std::string::npos) << c.what << ": " << why;
        }
    }
}

TEST_F(BdSeqFile, MissingIsNoValue) {
    std::string why;
    EXPECT_EQ(read_bd_seq(path_, why), std::nullopt);
    EXPECT_NE(why.find(path_), std::string::npos);
}

TEST_F(BdSeqFile, ASymbolicLinkIsNeitherFollowedNorReplaced) {
    // The target holds a valid 41, so a reader that followed the link would return it instead of
    // no value. The checks at the end tell a replaced link from an overwritten target.
    std::string target = folder_ + "/elsewhere";
    std::ofstream(target) << "41\n";
    fs::create_symlink(target, path_);
    std::string why;
    EXPECT_EQ(read_bd_seq(path_, why), std::nullopt);
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(write_bd_seq(path_, 9, why));
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_symlink(path_));
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "41");
}

TEST_F(BdSeqFile, ALinkPlantedAsTheTemporaryFileIsNotWrittenThrough) {
    std::string target = folder_ + "/elsewhere";
    std::ofstream(target) << "41\n";
    fs::create_symlink(target, path_ + ".new");
    std::string why;
    // Unlike a link at the final path, one at the temporary name doesn't stop the write: 9 arrives
    // and the target keeps its 41.
    ASSERT_TRUE(write_bd_seq(path_, 9, why)) << why;
    EXPECT_EQ(read_bd_seq(path_, why), 9);
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "41");
}

}  // namespace
