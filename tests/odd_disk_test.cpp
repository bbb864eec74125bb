// Folders on file systems that behave unlike a local ext4, and folders holding odd leftovers:
// every form still reaches the disk before its name, and no file of the user's is touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "job/file_system.h"
#include "job/form_committer.h"
#include "job/part_file.h"
#include "tests/support/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/timeouts.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::HttpOk;
using testing::kForSlowDisks;
using testing::ListingEntry;
using testing::ListingPage;
using testing::ReadFile;
using testing::Reply;
using testing::ScriptedServer;
using testing::TempFolder;

bool Mounted(const fs::path& point) {
    std::ifstream mounts("/proc/mounts");
    std::string device;
    std::string where;
    std::string rest;
    while (mounts >> device >> where && std::getline(mounts, rest)) {
        if (where == point.string()) return true;
    }
    return false;
}

// A FUSE passthrough (tests/support/fuse_passthrough.py) of a fresh folder, mounted for the
// test's lifetime: RENAME_NOREPLACE gives EINVAL there and syncfs writes nothing through, as
// on many FUSE and network file systems.
class FuseFolder {
  public:
    explicit FuseFolder(const std::vector<std::string>& options) {
        fs::create_directories(source_);
        fs::create_directories(mount_);
        std::vector<std::string> args{"/usr/bin/python3", KESTROVA_FUSE_PASSTHROUGH,
                                      source_.string(), mount_.string(), log_.string()};
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<testing::ChildProcess>(args, root_.path() / "output.log");
        for (int i = 0; i < 100 && process_->Running() && !Mounted(mount_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FuseFolder() {
        // Unmounted before the passthrough ends, so no caller is left waiting on it.
        if (Mounted(mount_)) {
            const std::string point = mount_.string();
            (void)std::system(
                ("fusermount -u '" + point + "' 2>/dev/null || fusermount3 -u '" + point + "'")
                    .c_str());
        }
        process_.reset();
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    [[nodiscard]] bool ok() const { return Mounted(mount_); }
    [[nodiscard]] const fs::path& path() const { return mount_; }
    // The files the file system was asked to fsync, one entry per call.
    [[nodiscard]] std::multiset<std::string> Synced() const {
        std::multiset<std::string> synced;
        std::ifstream log(log_);
        std::string word;
        std::string path;
        while (log >> word >> path) synced.insert(path);
        return synced;
    }

  private:
    TempFolder root_;
    fs::path source_ = root_.path() / "source";
    fs::path mount_ = root_.path() / "mount";
    fs::path log_ = root_.path() / "fsync.log";
    std::unique_ptr<testing::ChildProcess> process_;
};

#define SKIP_WITHOUT_FUSE(folder)                                                             \
    if (!(folder).ok()) {                                                                     \
        GTEST_SKIP() << "no FUSE here (/dev/fuse, fusermount and python3-fusepy are needed; " \
                        "./test.sh installs them)";                                           \
    }

// The listing and forms of a small site: form i is "/f<i>.doc" holding "form <i>".
std::map<std::string, Reply> Site(int forms, std::vector<std::string> titles = {}) {
    std::string entries;
    std::map<std::string, Reply> routes;
    for (int i = 0; i < forms; ++i) {
        const std::string title =
            i < static_cast<int>(titles.size()) ? titles[i] : "表" + std::to_string(i);
        entries += ListingEntry("08-01-15", "/f" + std::to_string(i) + ".doc", title);
        routes["/f" + std::to_string(i) + ".doc"] = Reply{HttpOk("form " + std::to_string(i))};
    }
    entries += ListingEntry("08-01-15", "/claims.doc", "权利要求书");
    routes["/claims.doc"] = Reply{HttpOk("claims")};
    routes["/bgxz/"] = Reply{HttpOk(ListingPage(entries))};
    return routes;
}

TEST(OddDisk, EveryFormIsSyncedWhereAWholeFileSystemSyncReachesNoFile) {
    FuseFolder disk({});
    SKIP_WITHOUT_FUSE(disk);
    const ScriptedServer server(Site(10));
    const testing::JobRun run =
        testing::RunJob(server.Url("/bgxz/"), disk.path().string(), kForSlowDisks);
    ASSERT_EQ(run.report.end, JobReport::End::kCompleted);
    EXPECT_EQ(run.report.Count().downloaded, 11u);
    // Each form's own temporary file was synced before it took its name.
    const std::multiset<std::string> synced = disk.Synced();
    for (int i = 0; i < 10; ++i) {
        const std::string part = "/表" + std::to_string(i) + "(20080115).doc.part";
        EXPECT_EQ(synced.count(part), 1u) << part;
    }
    EXPECT_EQ(ReadFile(disk.path() / "表3(20080115).doc"), "form 3");
}

TEST(OddDisk, FormsAreSavedWhereNeitherNoReplaceRenamesNorLinksExist) {
    FuseFolder disk({"--refuse-links"});
    SKIP_WITHOUT_FUSE(disk);
    testing::WriteFile(disk.path() / "表1(20080115).doc", "the user's own");
    const ScriptedServer server(Site(3));
    const testing::JobRun run =
        testing::RunJob(server.Url("/bgxz/"), disk.path().string(), kForSlowDisks);
    EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
    EXPECT_EQ(run.report.Count().downloaded, 3u);
    EXPECT_EQ(run.report.Count().skipped, 1u);
    EXPECT_EQ(ReadFile(disk.path() / "表0(20080115).doc"), "form 0");
    EXPECT_EQ(ReadFile(disk.path() / "表1(20080115).doc"), "the user's own");
}

// Where links are refused, the name is checked between the refused link and the rename: a
// file that appears in that moment is kept, and the form counts as skipped.
TEST(OddDisk, AFileAppearingAsTheLinkIsRefusedIsNeverReplaced) {
    FuseFolder disk({"--refuse-links", "--rival-on-link"});
    SKIP_WITHOUT_FUSE(disk);
    const ScriptedServer server(Site(1));
    const testing::JobRun run =
        testing::RunJob(server.Url("/bgxz/"), disk.path().string(), kForSlowDisks);
    EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
    EXPECT_EQ(run.report.Count().downloaded, 0u);
    EXPECT_EQ(run.report.Count().skipped, 2u);
    EXPECT_EQ(ReadFile(disk.path() / "表0(20080115).doc"), "a rival's");
    EXPECT_EQ(ReadFile(disk.path() / "权利要求书(20080115).doc"), "a rival's");
}

// An eCryptfs home folder holds names of up to 143 bytes (its encrypted names must fit the
// 255 of the disk below); the passthrough's --name-max stands in for it.
TEST(OddDisk, ShortNameLimitsComeFromTheFileSystem) {
    FuseFolder disk({"--name-max=143"});
    SKIP_WITHOUT_FUSE(disk);
    const std::string folder = disk.path().string();
    EXPECT_TRUE(NameFits(folder, std::string(143, 'x')));
    EXPECT_FALSE(NameFits(folder, std::string(144, 'x')));

    struct Case {
        const char* name;
        std::string title;  // each 表 is 3 bytes; "(20080115).doc" adds 14
        bool saved;         // false: the run ends at this form, before asking for it
    };
    const std::vector<Case> cases{
        {"the final name fits (143 bytes), its .part name does not", testing::Repeat("表", 43),
         true},
        {"the final name does not fit (146 bytes)", testing::Repeat("表", 44), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.title + "(20080115).doc";
        for (const bool second_run : {false, true}) {
            SCOPED_TRACE(second_run ? "second run" : "first run");
            const ScriptedServer server(Site(1, {c.title}));
            const testing::JobRun run =
                testing::RunJob(server.Url("/bgxz/"), folder, kForSlowDisks);
            std::vector<std::string> targets;
            for (const auto& request : server.requests()) targets.push_back(request.Target());
            if (c.saved) {
                EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
                EXPECT_EQ(run.report.Count().skipped, second_run ? 2u : 0u);
                EXPECT_EQ(std::count(targets.begin(), targets.end(), "/f0.doc"),
                          second_run ? 0 : 1);
                EXPECT_EQ(ReadFile(disk.path() / file), "form 0");
            } else {
                EXPECT_EQ(run.report.end, JobReport::End::kEndedEarly);
                const FormRecord* at = run.report.EndedAt();
                ASSERT_NE(at, nullptr);
                ASSERT_TRUE(at->failure.has_value());
                EXPECT_EQ(at->failure->kind, Failure::Kind::kDisk);
                EXPECT_EQ(at->failure->error_number, ENAMETOOLONG);
                EXPECT_EQ(targets, std::vector<std::string>{"/bgxz/"});
            }
            // Final names only: no temporary file is left behind.
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(disk.path())) {
                names.insert(entry.path().filename().string());
            }
            const std::set<std::string> expected =
                c.saved ? std::set<std::string>{file, "权利要求书(20080115).doc"}
                        : std::set<std::string>{};
            EXPECT_EQ(names, expected);
        }
        for (const auto& entry : fs::directory_iterator(disk.path())) fs::remove(entry.path());
    }
}

// The committer's open files, counted while a slow disk holds each sync up: the queue and
// the batch being synced share one bound.
TEST(OddDisk, TheCommitterHoldsAtMostItsBoundOfFilesOpen) {
    FuseFolder disk({"--slow-fsync"});
    SKIP_WITHOUT_FUSE(disk);
    const auto open_files = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = open_files();
    std::atomic<bool> done = false;
    std::atomic<std::size_t> most = 0;
    std::thread watch([&] {
        while (!done) {
            const std::size_t now = open_files();
            if (now > most) most = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    {
        FormCommitter committer(disk.path().string());
        for (std::size_t i = 0; i < 600; ++i) {
            auto file = PartFile::Open((disk.path() / ("f" + std::to_string(i) + ".doc")).string());
            ASSERT_TRUE(file.ok());
            ASSERT_TRUE(file->Write("x").ok());
            committer.Submit(std::move(*file), i);
        }
        (void)committer.Finish();
    }
    done = true;
    watch.join();
    // The slack covers the watcher's own directory handle and the file being opened.
    EXPECT_LE(most - before, 256u + 4u);
}

TEST(OddDisk, ALeftoverThatSharesItsBytesWithAnotherFileIsNeverWrittenThrough) {
    TempFolder folder;
    // A crash between link and unlink leaves the temporary name on the user's file.
    const fs::path mine = folder.Write("表0(20080115).doc.bak", "the user's own");
    fs::create_hard_link(mine, folder.path() / "表0(20080115).doc.part");
    const ScriptedServer server(Site(1));
    const testing::JobRun run = testing::RunJob(server.Url("/bgxz/"), folder.str(), kForSlowDisks);
    EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
    EXPECT_EQ(ReadFile(mine), "the user's own");
    EXPECT_EQ(ReadFile(folder.path() / "表0(20080115).doc"), "form 0");
}

TEST(OddDisk, ALeftoverThatCannotBeOpenedGivesWayToAnotherTemporaryName) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> leave;  // false: cannot be made here
    };
    const std::vector<Case> cases{
        {"a folder", [](const fs::path& part) { return fs::create_directory(part); }},
        {"a link",
         [](const fs::path& part) {
             fs::create_symlink("/nonexistent", part);
             return true;
         }},
        {"an immutable file",
         [](const fs::path& part) {
             testing::WriteFile(part, "left over");
             return std::system(("chattr +i '" + part.string() + "' 2>/dev/null").c_str()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder run_folder;
        const fs::path part = run_folder.path() / "表0(20080115).doc.part";
        if (!c.leave(part)) {
            std::cout << "cannot leave " << c.name << " here; row skipped\n";
            continue;
        }
        const ScriptedServer server(Site(1));
        const testing::JobRun run =
            testing::RunJob(server.Url("/bgxz/"), run_folder.str(), kForSlowDisks);
        EXPECT_EQ(run.report.end, JobReport::End::kCompleted);
        EXPECT_EQ(ReadFile(run_folder.path() / "表0(20080115).doc"), "form 0");
        (void)std::system(("chattr -i '" + part.string() + "' 2>/dev/null").c_str());
    }
}

}  // namespace
}  // namespace kestrova
