// What only Windows has: paths past MAX_PATH, file names in UTF-16 from code page 936, a
// temporary file held by its sharing mode, and asking whether a folder is writable.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job/part_file.h"
#include "job/save_folder.h"
#include "settings/platform.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_folder.h"
#include "text/utf8_path.h"
#include "text/wide.h"

namespace kestrova {
namespace {

using testing::G;
using testing::TempFolder;

// Deeper than MAX_PATH (260 characters): the wide calls get the \\?\ form of the path.
TEST(WindowsNames, AFormIsSavedPastTheOldPathLimit) {
    const TempFolder temp;
    std::string folder = temp.str();
    while (folder.size() < 300) folder += "/" + std::string(40, 'd');
    ASSERT_TRUE(MakeDirectories(folder));
    const std::string path = folder + "/" + std::string(100, 'f') + "(20080115).doc";

    auto file = PartFile::Open(path);
    ASSERT_TRUE(file) << file.failure().detail;
    ASSERT_TRUE(file->Write("form bytes"));
    const auto committed = Publish(std::move(*file), Replace::kNever);
    ASSERT_TRUE(committed) << committed.failure().detail;
    EXPECT_EQ(*committed, PartFile::Committed::kCommitted);
    EXPECT_EQ(Classify(path), PathKind::kOther);
    EXPECT_EQ(ScanStamps(folder).count(std::string(100, 'f')), 1u);
}

// The name on disk is the title's GBK read as code page 936, as the system itself reads it.
TEST(WindowsNames, TheFileNameIsTheTitleInCodePage936) {
    const TempFolder temp;
    const std::string title = G("专利申请表€");
    const auto path = TargetPath(temp.str(), FormEntry{title, "20080115", "a"});
    ASSERT_TRUE(path);
    auto file = PartFile::Open(*path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(Publish(std::move(*file), Replace::kNever));

    wchar_t expected[64] = {};
    const int size = ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, title.data(),
                                           static_cast<int>(title.size()), expected, 64);
    ASSERT_GT(size, 0);
    const std::wstring name =
        std::wstring(expected, static_cast<std::size_t>(size)) + L"(20080115).doc";
    EXPECT_TRUE(std::filesystem::exists(temp.path() / name));
}

// The sharing mode holds the temporary file, as flock does on Linux: a second job cannot
// write the same form, and the form's own handle does not keep it from its final name.
TEST(WindowsNames, ATemporaryFileIsHeldByItsSharingMode) {
    const TempFolder temp;
    const std::string path = temp.str() + "/held(20080115).doc";
    auto first = PartFile::Open(path);
    ASSERT_TRUE(first);
    const auto second = PartFile::Open(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.failure().error_number, EWOULDBLOCK);

    const HANDLE writer = ::CreateFileW(Utf8ToWide(first->temp_path()).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

    ASSERT_TRUE(first->Write("x"));
    ASSERT_TRUE(Publish(std::move(*first), Replace::kNever));
    EXPECT_EQ(Classify(path), PathKind::kOther);
    EXPECT_FALSE(std::filesystem::exists(Utf8Path(path + ".part")));
}

// The default save folder sits beside the program only where the user may write.
TEST(WindowsPlatform, AWritableFolderIsAskedWithoutATrace) {
    const TempFolder temp;
    EXPECT_TRUE(IsWritableFolder(temp.path()));
    EXPECT_TRUE(temp.Names().empty());
    EXPECT_FALSE(IsWritableFolder(temp.path() / L"missing"));
}

}  // namespace
}  // namespace kestrova
