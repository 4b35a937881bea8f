// Tests of FileRunLog: where the log goes, its lines, the removal of old runs' logs, and folders
// that cannot be written.
#include "platform/portable/run_log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "portable/files_fixture.h"

namespace aggiorna::portable {
namespace run_log_test {

using namespace std::chrono_literals;

// A fixed start: 2026-12-11 12:03:04.123 UTC.
const std::chrono::system_clock::time_point kStart =
    std::chrono::system_clock::time_point(std::chrono::seconds(1796990584)) + 123ms;

class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must sit in a writable
        // buffer; after the call, dir holds the real name of the new directory.
        std::string dir = (fs::temp_directory_path() / "run_log_test.XXXXXX").string();
        // A fatal failure here stops SetUp, and gtest then skips the test body, so no test runs
        // with an empty root_.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        root_ = dir;
        // folder_ lies two levels below root_ and is not created here, so tests can see whether
        // FileRunLog makes the missing levels itself.
        folder_ = root_ / "state" / "aggiorna-archivio";
    }
    void TearDown() override {
        // A folder still marked by set_immutable is unmarked first, because remove_all runs right
        // after.
        if (immutable_) set_immutable(*immutable_, false);
        // This gives the owner full rights on root_ again, in case a test narrowed them, so
        // remove_all can list and delete what is inside.
        fs::permissions(root_, fs::perms::owner_all);
        fs::remove_all(root_);
    }

    // This returns the bare file names in the folder, sorted. Tests can then compare them with a
    // sorted expected list whatever order the directory iteration gives.
    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_, folder_;
    // immutable_ holds the folder that the read-only case marked, if any, so TearDown can unmark
    // it even when a test stops partway.
    std::optional<fs::path> immutable_;
};

TEST_F(RunLogTest, LinesInOrderInOneFileNamedByTheStart) {
    FileRunLog log(folder_, kStart, 4567);
    EXPECT_EQ(log.where(), "");  // made at the first line
    // Constructing the log creates nothing on disk, not even the folder.
    EXPECT_FALSE(fs::exists(folder_));
    log.write_line("AggiornaArchivio 1.1.0 (portable, 64-bit)");
    // The name is built from the start and the pid: kStart's 12:03:04.123 UTC becomes
    // 20261211T120304.123Z, and the pid 4567 follows after a dash.
    const fs::path file = folder_ / "aggiorna-20261211T120304.123Z-4567.log";
    EXPECT_EQ(log.where(), file.string());
    // Each line is in the file as soon as it is written, before the log goes.
    EXPECT_EQ(read_whole(file), "AggiornaArchivio 1.1.0 (portable, 64-bit)\n");
    // An empty line still adds its newline, as the "\n\n" in the expected text shows.
    log.write_line("");
    // The bytes are written as given: the backslashes and the two-byte UTF-8 sequence come back
    // unchanged.
    log.write_line("Versione 4: C:\\Programmi\\Quintrel4 \xC3\xA8 aggiornata");
    EXPECT_EQ(read_whole(file),
              "AggiornaArchivio 1.1.0 (portable, 64-bit)\n\nVersione 4: C:\\Programmi\\Quintrel4 \xC3\xA8 aggiornata\n");
    // The mask with perms::all drops the set-id and sticky bits. The file must be 0600, and both
    // folder levels that the log made must be 0700.
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms(0600));
    EXPECT_EQ((fs::status(folder_).permissions() & fs::perms::all), fs::perms(0700));
    EXPECT_EQ((fs::status(folder_.parent_path()).permissions() & fs::perms::all), fs::perms(0700));
}

// Two runs in the same millisecond keep apart by their pids; names sort by start.
TEST_F(RunLogTest, EachRunHasItsOwnFile) {
    // later starts 1 ms after the others; first and second share the same millisecond and differ
    // only in their pid.
    FileRunLog first(folder_, kStart, 100), second(folder_, kStart, 101), later(folder_, kStart + 1ms, 7);
    // The logs are written in the reverse of the expected order, so the listing shows that the
    // order comes from the names and not from when the files were made.
    for (FileRunLog* log : {&later, &second, &first}) log->write_line("riga");
    EXPECT_THAT(names_in(folder_), ::testing::ElementsAre("aggiorna-20261211T120304.123Z-100.log",
                                                          "aggiorna-20261211T120304.123Z-101.log",
                                                          "aggiorna-20261211T120304.124Z-7.log"));
}

// The last 20 runs' logs stay; older ones go; other files are never touched.
TEST_F(RunLogTest, KeepsTheLastTwentyRuns) {
    // The folder is made first so the foreign files can be put in before any log exists.
    fs::create_directories(folder_);
    std::vector<std::string> old;
    for (int i = 0; i < 25; ++i) {
        // Run i started 25 - i hours before kStart and has pid 1000 + i, so old ends up oldest
        // first. Each log goes out of scope at the end of its pass.
        FileRunLog log(folder_, kStart - std::chrono::hours(25 - i), 1000 + i);
        log.write_line("vecchia");
        old.push_back(fs::path(log.where()).filename().string());
    }
    // These names only resemble log names: a trailing .bak, a bad time, a capital A and an
    // unrelated file. is_log_name rejects them, so the removal leaves them alone.
    const std::vector<std::string> foreign = {"note.txt", "aggiorna-20000101T000000.000Z-1.log.bak",
                                              "aggiorna-2000.log", "Aggiorna-20000101T000000.000Z-1.log"};
    for (const std::string& name : foreign) std::ofstream(folder_ / name) << "x";
    // This is the 26th run. After its first line, the 19 newest old logs and this one must remain,
    // which makes 20 runs.
    FileRunLog log(folder_, kStart, 4567);
    log.write_line("nuova");
    // old.end() - 19 keeps entries 6 to 24, so the six oldest logs, entries 0 to 5, must be gone.
    std::vector<std::string> expected(old.end() - 19, old.end());
    expected.push_back("aggiorna-20261211T120304.123Z-4567.log");
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder_), expected);
    EXPECT_FALSE(fs::exists(folder_ / old.front()));
}

// Logs named in the future (a clock that was set wrong), in the order opposite to their own last
// writes, go by those writes: the newest of them stay, and this run's log always does, however
// old or new the others' times are.
TEST_F(RunLogTest, KeepsTheNewestByTheFilesOwnTimeAndAlwaysThisRunsLog) {
    // The same scenario runs twice: the file times are set 1000 hours before now and then 1000
    // hours after it. The outcome must not depend on whether those times lie in the past.
    for (const bool written_in_the_future : {false, true}) {
        // Each pass starts from an empty folder, so logs from the first pass do not count in the
        // second.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const auto now = fs::file_time_type::clock::now();
        std::vector<std::string> future;  // by their times, oldest first
        for (int i = 0; i < 25; ++i) {
            // These starts are about 50 years after kStart plus i hours, so by name every one of
            // them is newer than this run's log.
            FileRunLog log(folder_, kStart + std::chrono::hours(24 * 365 * 50) + std::chrono::hours(i), 2000 + i);
            log.write_line("dal futuro");
            // Each new name goes in at the front. This works because the file times fall as i
            // grows, which makes future ordered by file time, oldest first.
            future.insert(future.begin(), fs::path(log.where()).filename().string());
            // The offset subtracts i minutes, so run 0 has the newest write time and run 24 the
            // oldest, the reverse of their name order.
            const auto offset = std::chrono::hours(written_in_the_future ? 1000 : -1000) - std::chrono::minutes(i);
            fs::last_write_time(log.where(), now + offset);
        }
        // This run's name sorts before all 25 of the others.
        FileRunLog log(folder_, kStart, 4567);
        log.write_line("nuova");
        ASSERT_TRUE(fs::exists(log.where())) << written_in_the_future;
        // The last 19 entries of future are runs 0 to 18, the ones with the newest file times;
        // runs 19 to 24 must go.
        std::vector<std::string> expected(future.end() - 19, future.end());
        expected.push_back("aggiorna-20261211T120304.123Z-4567.log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder_), expected) << written_in_the_future;
    }
}

// The accepted names follow one exact form: a lowercase prefix, the date, T, the time with
// three-digit milliseconds, Z, a dash, one or more digits, and .log with nothing after it.
TEST_F(RunLogTest, LogNames) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {"aggiorna-20261211T120304.123Z-4567.log", true},
        {"aggiorna-20261211T120304.123Z-1.log", true},
        {"aggiorna-20261211T120304.123Z-.log", false},
        {"aggiorna-20261211T120304.123Z-45x7.log", false},
        {"aggiorna-20261211T120304Z-4567.log", false},
        {"aggiorna-20261211 120304.123Z-4567.log", false},
        {"aggiorna-20261211T120304.123Z-4567.log.bak", false},
        {"Aggiorna-20261211T120304.123Z-4567.log", false},
        {"note.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileRunLog::is_log_name(c.name), c.ours);
    }
}

// A folder that cannot be made or written: no exception, nothing written, where() empty.
TEST_F(RunLogTest, AFolderThatCannotBeWrittenLosesTheLines) {
    // Each case spoils, in its own way, the place where the folder would go. spoil returns false
    // when the case cannot be set up on this machine, and that case is then skipped.
    struct Case {
        const char* what;
        std::function<bool(const fs::path&)> spoil;  // false: cannot be done here
    };
    const Case cases[] = {
        {"a file in the folder's place",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             // A regular file sits at the folder's own path, so the folder cannot be created
             // there.
             std::ofstream(f) << "x";
             return true;
         }},
        {"a file in the place of a folder above it",
         [](const fs::path& f) {
             fs::remove_all(f.parent_path());
             // The parent level is removed and replaced by a file, so creating the folder fails
             // one level up.
             std::ofstream(f.parent_path()) << "x";
             return true;
         }},
        {"no folder at all", [](const fs::path&) { return true; }},
        {"a read-only folder",
         [this](const fs::path& f) {
             fs::create_directories(f);
             // Mode 0555 removes the write bits, which stops any user but root. Root ignores mode
             // bits, so for root the folder is marked with set_immutable instead.
             if (::geteuid() != 0) {
                 fs::permissions(f, fs::perms(0555));
                 return true;
             }
             if (!set_immutable(f, true)) return false;
             immutable_ = f;
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own subtree, named by its description, so the cases do not disturb
        // one another.
        const fs::path place = root_ / c.what / "aggiorna-archivio";
        fs::create_directories(root_ / c.what);
        if (!c.spoil(place)) continue;
        // In the "no folder at all" case, FileRunLog gets an empty path instead of a folder.
        const fs::path folder = std::string(c.what) == "no folder at all" ? fs::path() : place;
        {
            // The log sits in its own block so that it is destroyed before the folder is
            // inspected.
            FileRunLog log(folder, kStart, 4567);
            EXPECT_NO_THROW(log.write_line("persa"));
            EXPECT_NO_THROW(log.write_line("anche questa"));
            EXPECT_EQ(log.where(), "");
        }
        // In the two cases with a file in the way, there is no directory at place, so the check is
        // skipped.
        if (fs::is_directory(place)) {
            EXPECT_TRUE(fs::is_empty(place));
        }
        // The folder is unmarked as soon as its case ends. The reset stops TearDown from unmarking
        // it a second time.
        if (immutable_) {
            set_immutable(*immutable_, false);
            immutable_.reset();
        }
    }
}

// Where the folder is: XDG_STATE_HOME (absolute only), else HOME's .local/state, else none.
TEST_F(RunLogTest, FolderFromTheEnvironment) {
    // saved tells an unset variable (nullopt) apart from an empty one, so restoring can unset what
    // was unset before.
    const auto saved = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto state = saved("XDG_STATE_HOME"), home = saved("HOME");
    const auto set = [](const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    };
    struct Case {
        std::optional<std::string> state, home;
        std::optional<fs::path> folder;
    };
    // An absolute XDG_STATE_HOME wins. An unset, empty or relative one falls back to
    // HOME/.local/state, and with HOME unset or empty as well there is no folder at all.
    const Case cases[] = {
        {"/srv/stato", "/home/mario", fs::path("/srv/stato/aggiorna-archivio")},
        {std::nullopt, "/home/mario", fs::path("/home/mario/.local/state/aggiorna-archivio")},
        {"", "/home/mario", fs::path("/home/mario/.local/state/aggiorna-archivio")},
        {"relativo", "/home/mario", fs::path("/home/mario/.local/state/aggiorna-archivio")},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        // EXPECT failures are not fatal, so the loop always finishes and both variables are put
        // back below.
        EXPECT_EQ(run_log_folder(), c.folder);
    }
    set("XDG_STATE_HOME", state);
    set("HOME", home);
}

// The program's own log, made where the environment says.
TEST_F(RunLogTest, TheDefaultLogFollowsXdgStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> state = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_STATE_HOME", (root_ / "xdg").c_str(), 1);
    // The default constructor takes its folder from the environment and its pid from this process,
    // as the checks below show.
    FileRunLog log;
    log.write_line("riga");
    const fs::path file = log.where();
    EXPECT_EQ(file.parent_path(), root_ / "xdg" / "aggiorna-archivio");
    EXPECT_TRUE(FileRunLog::is_log_name(file.filename().string()));
    // The pid in the name is this test process's own pid, placed right after "Z-".
    EXPECT_TRUE(file.filename().string().ends_with("Z-" + std::to_string(::getpid()) + ".log"));
    EXPECT_EQ(read_whole(file), "riga\n");
    if (state) ::setenv("XDG_STATE_HOME", state->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
}

}  // namespace run_log_test
}  // namespace aggiorna::portable
