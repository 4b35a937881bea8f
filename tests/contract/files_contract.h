// What every FileSystem promises, whichever backend implements it: one typed suite that each
// backend's test program instantiates with a small backend of its own.
//
// A backend type B offers, on a fresh folder made by set_up() and removed by tear_down():
//   FileSystem& files();                              the file system under test
//   std::string folder();                             that folder, as the program writes it
//   std::string path(const std::string& name);        a name of that folder, as the program writes it
//   void write(const std::string& path, const std::string& bytes);
//   std::string read(const std::string& path);        "<missing>" when it cannot be read
//   std::vector<std::string> names(const std::string& folder);  what the folder holds
//   bool hold(const std::string& path);               another program holds the file open without
//                                                     letting it be replaced; false where it cannot
//   bool hold_for_writing(const std::string& path);   another program holds it open for writing,
//                                                     sharing everything; false where it cannot
//   void release();                                   every hold ends
//   std::string small_drive_folder(std::string& why); a folder on a drive too small for the tests'
//                                                     archive, or empty with the reason in `why`
//   std::string executable_name();                    the test program's file name
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace aggiorna::contract {

template <typename Backend>
class FileSystemContract : public ::testing::Test {
protected:
    void SetUp() override { backend_.set_up(); }
    void TearDown() override {
        backend_.release();
        backend_.tear_down();
    }

    FileSystem& files() { return backend_.files(); }
    std::string path(const std::string& name) { return backend_.path(name); }

    int copy_error(const std::string& source, const std::string& destination, const std::string& sum = {}) {
        try {
            files().copy_file(source, destination, sum);
        } catch (const Error& error) {
            return error.code();
        }
        return 0;
    }
    // The folder's names, sorted: a copy's temporary left behind shows as a name too many.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> found = backend_.names(folder);
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<std::string> names() { return names(backend_.folder()); }

    static std::string pattern(std::size_t size, char seed) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4096);
        return bytes;
    }

    Backend backend_;
};

TYPED_TEST_SUITE_P(FileSystemContract);

// Created where nothing was, then replaced whole, by a large file and by an empty one; nothing
// else is left in the folder.
TYPED_TEST_P(FileSystemContract, CreatesThenReplacesAndLeavesNoTemporary) {
    const std::string archive = this->pattern((5 << 19) + 123, 'n');  // several buffers
    this->backend_.write(this->path("Estr.bin"), archive);
    // A doubled backslash before the name, as a folder with a trailing one makes, is one.
    this->files().copy_file(this->path("Estr.bin"), this->backend_.folder() + "\\\\Estr.bi_");
    EXPECT_TRUE(this->backend_.read(this->path("Estr.bi_")) == archive) << "not copied whole";

    this->backend_.write(this->path("bl.bin"), std::string(300000, 'v'));
    this->backend_.write(this->path("Nuovo.bin"), "nuovo");
    this->files().copy_file(this->path("Nuovo.bin"), this->path("bl.bin"));
    EXPECT_EQ(this->backend_.read(this->path("bl.bin")), "nuovo");

    this->backend_.write(this->path("vuoto"), "");
    this->files().copy_file(this->path("vuoto"), this->path("Estr.bi_"));
    EXPECT_EQ(this->backend_.read(this->path("Estr.bi_")), "");

    EXPECT_EQ(this->names(), (std::vector<std::string>{"Estr.bi_", "Estr.bin", "Nuovo.bin", "bl.bin", "vuoto"}));
}

// A missing source file is 53, a missing folder of the destination 76, a folder where the file
// should be 70; none of them touches the destination or leaves a temporary.
TYPED_TEST_P(FileSystemContract, MissingPlacesHaveTheirCodes) {
    this->backend_.write(this->path("Estr.bin"), "nuovo");
    this->backend_.write(this->path("Dest.bin"), "vecchio");
    this->backend_.write(this->path("file"), "not a folder");
    struct Case { std::string source, destination; int expected; };
    const Case cases[] = {
        {this->path("Manca.bin"), this->path("Dest.bin"), code::file_not_found},
        {this->path("Estr.bin"), this->path("Manca\\Dest.bin"), code::path_not_found},
        {this->path("Estr.bin"), this->path("file\\Dest.bin"), code::path_not_found},
        {this->path("Estr.bin"), this->backend_.folder(), code::permission_denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        EXPECT_EQ(this->copy_error(c.source, c.destination), c.expected);
        EXPECT_EQ(this->backend_.read(this->path("Dest.bin")), "vecchio");
        EXPECT_EQ(this->names(), (std::vector<std::string>{"Dest.bin", "Estr.bin", "file"}));
    }
}

// What is installed is what was checked: bytes that are empty or of another sum replace nothing
// and throw 321 on the delivered file's side.
TYPED_TEST_P(FileSystemContract, OnlyTheBytesCheckedAreInstalled) {
    this->backend_.write(this->path("Estr.bin"), "nuovo archivio");
    EXPECT_EQ(this->files().sha256(this->path("Estr.bin")),
              "fabde09a0ab89a3d38a892aa90ce318fc56ac483920896f9e88994b9b6c720f2");
    const std::string archive = this->pattern((5 << 19) + 123, 'n');  // several buffers
    this->backend_.write(this->path("Estr.bin"), archive);
    const std::string checked = this->files().sha256(this->path("Estr.bin"));
    std::string rewritten = archive;
    rewritten[rewritten.size() / 2] ^= 1;
    struct Case { const char* what; std::string now; int expected; };
    const Case cases[] = {
        {"as checked", archive, 0},
        {"emptied", "", code::invalid_file_format},
        {"rewritten, same size", rewritten, code::invalid_file_format},
        {"grown", archive + "X", code::invalid_file_format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->backend_.write(this->path("Estr.bin"), c.now);
        this->backend_.write(this->path("Dest.bin"), "vecchio");
        int error = 0;
        try {
            const CopyReport report = this->files().copy_file(this->path("Estr.bin"), this->path("Dest.bin"), checked);
            EXPECT_EQ(report.sha256, checked);
        } catch (const Error& e) {
            error = e.code();
            EXPECT_EQ(e.side(), Side::source);
        }
        EXPECT_EQ(error, c.expected);
        EXPECT_TRUE(this->backend_.read(this->path("Dest.bin")) == (c.expected == 0 ? archive : "vecchio"))
            << "the destination is not what it should be";
        EXPECT_EQ(this->names(), (std::vector<std::string>{"Dest.bin", "Estr.bin"}));
    }
}

// A destination another program holds, past the wait for brief holds, is 75 and stays as it
// was; once released it is replaced.
TYPED_TEST_P(FileSystemContract, AHeldDestinationIs75AndStaysAsItWas) {
    this->backend_.write(this->path("Estr.bin"), "nuovo");
    this->backend_.write(this->path("Dest.bin"), "vecchio");
    if (!this->backend_.hold(this->path("Dest.bin"))) GTEST_SKIP() << "this backend cannot hold a file";
    EXPECT_EQ(this->copy_error(this->path("Estr.bin"), this->path("Dest.bin")), code::path_file_access);
    EXPECT_EQ(this->names(), (std::vector<std::string>{"Dest.bin", "Estr.bin"}));
    this->backend_.release();
    EXPECT_EQ(this->backend_.read(this->path("Dest.bin")), "vecchio");
    EXPECT_EQ(this->copy_error(this->path("Estr.bin"), this->path("Dest.bin")), 0);
    EXPECT_EQ(this->backend_.read(this->path("Dest.bin")), "nuovo");
}

// A delivered file another program still writes is neither summed nor copied, and the failure is
// the copy's, not the host's (never 75); once the writer lets go, it is copied.
TYPED_TEST_P(FileSystemContract, ASourceStillBeingWrittenIsNotCopied) {
    this->backend_.write(this->path("Estr.bin"), "nuovo");
    this->backend_.write(this->path("Dest.bin"), "vecchio");
    if (!this->backend_.hold_for_writing(this->path("Estr.bin")))
        GTEST_SKIP() << "this backend cannot hold a file for writing";
    int summed = 0;
    try {
        this->files().sha256(this->path("Estr.bin"));
    } catch (const Error& error) {
        summed = error.code();
    }
    EXPECT_NE(summed, 0);
    const int copied = this->copy_error(this->path("Estr.bin"), this->path("Dest.bin"));
    EXPECT_NE(copied, 0);
    EXPECT_NE(copied, code::path_file_access);
    EXPECT_EQ(this->backend_.read(this->path("Dest.bin")), "vecchio");
    EXPECT_EQ(this->names(), (std::vector<std::string>{"Dest.bin", "Estr.bin"}));
    this->backend_.release();
    EXPECT_EQ(this->copy_error(this->path("Estr.bin"), this->path("Dest.bin")), 0);
    EXPECT_EQ(this->backend_.read(this->path("Dest.bin")), "nuovo");
}

// A drive too small for the new archive: 61, the old archive kept whole, no temporary left.
TYPED_TEST_P(FileSystemContract, AFullDiskIs61AndKeepsTheOldFile) {
    std::string why;
    const std::string small = this->backend_.small_drive_folder(why);
    if (small.empty()) GTEST_SKIP() << why;
    const std::string old_archive(300000, 'v');
    this->backend_.write(small + "\\Estr.bin", old_archive);
    this->backend_.write(this->path("Estr.bin"), std::string(3u << 20, 'n'));
    EXPECT_EQ(this->copy_error(this->path("Estr.bin"), small + "\\Estr.bin"), code::disk_full);
    EXPECT_TRUE(this->backend_.read(small + "\\Estr.bin") == old_archive) << "the old archive changed";
    EXPECT_EQ(this->names(small), std::vector<std::string>{"Estr.bin"});
}

// Reads at any offset: whole within the file, short at its end, nothing past it; the buffer past
// what was read is left alone.
TYPED_TEST_P(FileSystemContract, ReadsAtOffsetsAndShortAtTheEnd) {
    std::string content;
    for (int i = 0; i < 40000; ++i) content.push_back(static_cast<char>(i % 251));
    this->backend_.write(this->path("Dati.lib"), content);
    auto file = this->files().open_for_reading(this->path("Dati.lib"));
    struct Case { std::uint64_t offset; std::size_t size; std::size_t expected; };
    const Case cases[] = {
        {0, 4, 4},   {32499, 3040, 3040},         {39990, 100, 10},     {40000, 8, 0},
        {3, 0, 0},   {5'000'000'000ull, 8, 0},    {UINT64_MAX, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> out(c.size, 0xEE);
        ASSERT_EQ(file->read_at(c.offset, out), c.expected);
        for (std::size_t i = 0; i < c.expected; ++i) {
            ASSERT_EQ(out[i], static_cast<std::uint8_t>(content[c.offset + i])) << i;
        }
        for (std::size_t i = c.expected; i < c.size; ++i) ASSERT_EQ(out[i], 0xEE);
    }
}

// A missing file is 53; a missing folder on the way is 76 where the backend tells the two apart
// (Windows does) and 53 where it does not. The message names the file.
TYPED_TEST_P(FileSystemContract, OpeningWhatIsNotThereFails) {
    for (const std::string& missing : {this->path("Dati.lib"), this->path("Manca\\Dati.lib")}) {
        SCOPED_TRACE(missing);
        try {
            this->files().open_for_reading(missing);
            ADD_FAILURE() << "opened a missing file";
        } catch (const Error& error) {
            if (missing.find("Manca") == std::string::npos) {
                EXPECT_EQ(error.code(), code::file_not_found);
            } else {
                EXPECT_TRUE(error.code() == code::file_not_found || error.code() == code::path_not_found) << error.code();
            }
            EXPECT_NE(std::string(error.what()).find("Dati.lib"), std::string::npos) << error.what();
        }
    }
}

// The program's own folder: a Windows path without a trailing backslash, holding the program.
TYPED_TEST_P(FileSystemContract, ExecutableFolderHoldsTheProgram) {
    const std::string folder = this->files().executable_folder();
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder[1], ':') << folder;
    EXPECT_NE(folder.back(), '\\');
    const std::string program = folder + "\\" + this->backend_.executable_name();
    const auto found = this->files().attributes(program);
    ASSERT_TRUE(found.has_value()) << program;
    EXPECT_EQ(*found & file_attribute::directory, 0u);
    EXPECT_EQ(this->files().attributes(folder).value_or(0) & file_attribute::directory, file_attribute::directory);
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, CreatesThenReplacesAndLeavesNoTemporary,
                            MissingPlacesHaveTheirCodes, OnlyTheBytesCheckedAreInstalled,
                            AHeldDestinationIs75AndStaysAsItWas, ASourceStillBeingWrittenIsNotCopied,
                            AFullDiskIs61AndKeepsTheOldFile, ReadsAtOffsetsAndShortAtTheEnd,
                            OpeningWhatIsNotThereFails, ExecutableFolderHoldsTheProgram);

}  // namespace aggiorna::contract
