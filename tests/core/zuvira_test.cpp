#include "core/runsettings.h"
#include "core/settings.h"
#include "core/zuvira.h"
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(CoreFiles, readAndWriteWholeFiles)
{
    TempDir dir;
    const std::string f = dir.file("a.txt");
    EXPECT_EQ(CCore::readTxtFile(f), "");
    EXPECT_EQ(CCore::isFileExist(f), 0);
    EXPECT_TRUE(CCore::outTxtFile(std::string("x\0y\r\n", 5), f));
    EXPECT_EQ(CCore::readTxtFile(f), std::string("x\0y\r\n", 5));
    EXPECT_TRUE(CCore::outTxtFile("", f)); // replaces, also with nothing
    EXPECT_EQ(CCore::readTxtFile(f), "");
    EXPECT_EQ(CCore::isFileExist(f), 1);
    // A directory is not a file the program could open as one.
    EXPECT_EQ(CCore::isFileExist(dir.path()), 0);
    EXPECT_FALSE(CCore::outTxtFile("x", dir.file("missing/dir/a.txt")));
}

TEST(CoreFiles, appPathIsTheResolvedExecutableDirectory)
{
    CCore core;
    const std::string path = core.getAppPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    const auto exe = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(path, exe.parent_path().string() + "/");

    CCore moved(nullptr, "/some/dir");
    EXPECT_EQ(moved.getAppPath(), "/some/dir/");
}

TEST(CoreFiles, connectionStringOpensTheFileWithoutCreatingIt)
{
    EXPECT_EQ(CCore::getDbConnStrMdb("/a/b/sys.mdb"), "file:/a/b/sys.mdb?mode=rw");
    // Characters that mean something in a URI are encoded.
    EXPECT_EQ(CCore::getDbConnStrMdb("/a b/x?#%.mdb"), "file:/a%20b/x%3F%23%25.mdb?mode=rw");
}

class CoreSettings : public ::testing::Test
{
protected:
    TempDir dir;
    std::string ini() const { return dir.file("tidewatch.ini"); }
};

TEST_F(CoreSettings, freshStoreGetsEveryDocumentedDefault)
{
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    ASSERT_EQ(CCore::isFileExist(ini()), 1);
    const std::string text = readFile(ini());
    for (const SettingDef& def : kSettings) {
        EXPECT_NE(text.find(std::string(def.key) + "="), std::string::npos) << def.key;
    }
    EXPECT_EQ(core.getConfigInt("interval"), 30);
    EXPECT_EQ(core.getConfigStr("ignore"), "");
    EXPECT_EQ(core.getConfigB("filtkc"), 0);
}

TEST_F(CoreSettings, readsAFileWrittenByHand)
{
    writeFile(ini(), "[General]\r\ninterval=0\r\nkcbase=-3\r\nmaxitemshow=7\r\n"
                     "ignore=二手,坏\r\nfiltkc=1\r\nitemhost=127.0.0.1:8080\r\n");
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    EXPECT_EQ(core.getConfigInt("interval"), 0);
    EXPECT_EQ(core.getConfigInt("kcbase"), -3);
    EXPECT_EQ(core.getConfigInt("maxitemshow"), 7);
    EXPECT_EQ(core.getConfigStr("ignore"), "二手,坏");
    EXPECT_EQ(core.getConfigB("filtkc"), 1);
    EXPECT_EQ(core.getConfigStr("itemhost"), "127.0.0.1:8080");
    // A key the file lacks falls back to its default, not to nothing.
    EXPECT_EQ(core.getConfigStr("mallhost"), "detail.example.com");
    // The existing file is not rewritten with defaults.
    EXPECT_EQ(readFile(ini()).find("mallhost"), std::string::npos);
}

// A browser's User-Agent holds ";" and ",", which an INI file reads as a
// comment and a list unless the value is quoted; cookie and proxy values too.
TEST_F(CoreSettings, requestSettingsWrittenByHandReadWholeAndAfresh)
{
    const std::string agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0";
    writeFile(ini(), "[General]\njitter=15\nuseragent=\"" + agent +
                         "\"\ncookiefile=/home/u/cookies 1.txt\nproxy=socks5://127.0.0.1:1080\n"
                         "onalert=curl -H \"Title: 新; 宝贝\" -d @- http://127.0.0.1:9/a\n");
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    RunSettings settings;
    settings.readRunOptions(core);
    EXPECT_EQ(settings.jitter, 15);
    EXPECT_EQ(settings.userAgent, agent);
    EXPECT_EQ(settings.cookieFile, "/home/u/cookies 1.txt");
    EXPECT_EQ(settings.proxy, "socks5://127.0.0.1:1080");
    EXPECT_EQ(settings.onAlert, "curl -H \"Title: 新; 宝贝\" -d @- http://127.0.0.1:9/a");

    // The command's own quotes group its words, so they stay, also outer ones.
    writeFile(ini(), "[General]\njitter=0\nonalert= \"/a b/x.sh\" \"arg 2\" \n");
    std::filesystem::last_write_time(ini(), std::filesystem::file_time_type::clock::now() +
                                                std::chrono::seconds(5));
    settings.readRunOptions(core);
    EXPECT_EQ(settings.jitter, 0);
    EXPECT_EQ(settings.userAgent, "") << "read again at every Start";
    EXPECT_EQ(settings.onAlert, "\"/a b/x.sh\" \"arg 2\"");
}

TEST_F(CoreSettings, savedValuesReachAnotherReaderAtOnce)
{
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    ASSERT_TRUE(core.saveConfigInt("interval", -5).ok());
    ASSERT_TRUE(core.saveConfigB("filtkc", 1).ok());

    CCore other(nullptr, dir.path());
    other.autoFileConfig();
    EXPECT_EQ(other.getConfigInt("interval"), -5);
    EXPECT_EQ(other.getConfigB("filtkc"), 1);
    EXPECT_NE(readFile(ini()).find("interval=-5"), std::string::npos);
}

TEST_F(CoreSettings, aFailedSaveSaysWhichFile)
{
    CCore closed(nullptr, dir.path());
    EXPECT_FALSE(closed.saveConfigInt("interval", 5).ok());

    // A folder in the file's place cannot be written, also by root.
    std::filesystem::create_directory(ini());
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    const Result<void> saved = core.saveConfigInt("interval", 5);
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("tidewatch.ini"), std::string::npos) << saved.error();
}

// A save writes where the user's file is and leaves it as it was made:
// mode, owner, links, line ends and the section's spelling.
TEST(CoreSettingsSave, keepsTheFileAsItWasMade)
{
    enum class Place { File, Symlink, HardLink };
    const struct
    {
        const char* name;
        std::string written;
        Place place;
        mode_t mode;
        bool otherOwner; // as root only
        std::string expected;
    } cases[] = {
        {"private", "[General]\ninterval=30\n", Place::File, 0600, false,
         "[General]\ninterval=7\n"},
        {"another owner's", "[General]\ninterval=30\n", Place::File, 0640, true,
         "[General]\ninterval=7\n"},
        {"through a symlink", "[General]\ninterval=30\n", Place::Symlink, 0644, false,
         "[General]\ninterval=7\n"},
        {"with another name", "[General]\ninterval=30\n", Place::HardLink, 0644, false,
         "[General]\ninterval=7\n"},
        {"CR LF, a line added", "[General]\r\nfiltkc=1\r\n", Place::File, 0644, false,
         "[General]\r\nfiltkc=1\r\ninterval=7\r\n"},
        {"CR LF without a last end", "[General]\r\nfiltkc=1", Place::File, 0644, false,
         "[General]\r\nfiltkc=1\r\ninterval=7\r\n"},
        {"mixed ends", "[General]\r\ninterval=30\nfiltkc=1\r\n", Place::File, 0644, false,
         "[General]\r\ninterval=7\nfiltkc=1\r\n"},
        {"[general]", "[general]\nfiltkc=1\n[Other]\nx=1\n", Place::File, 0644, false,
         "[general]\nfiltkc=1\ninterval=7\n[Other]\nx=1\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string ini = dir.file(std::string(kConfigFileName));
        const std::string file = c.place == Place::File ? ini : dir.file("real.ini");
        writeFile(file, c.written);
        if (c.place == Place::Symlink) {
            std::filesystem::create_symlink("real.ini", ini);
        } else if (c.place == Place::HardLink) {
            std::filesystem::create_hard_link(file, ini);
        }
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.otherOwner && ::geteuid() == 0) {
            ASSERT_EQ(::chown(file.c_str(), 4242, 4243), 0);
        }
        struct stat before = {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        CCore core(nullptr, dir.path());
        core.autoFileConfig();
        ASSERT_TRUE(core.saveConfigInt("interval", 7).ok()) << c.name;

        EXPECT_EQ(readFile(file), c.expected) << c.name;
        struct stat after = {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(ini) == (c.place == Place::Symlink)) << c.name;
        EXPECT_EQ(readFile(ini), c.expected) << c.name << ": every name reads the new text";
        EXPECT_FALSE(std::filesystem::exists(file + ".new")) << c.name;
    }
}

TEST_F(CoreSettings, garbageReadsAsTheDefault)
{
    writeFile(ini(), "[General]\ninterval=abc\nmaxitemshow=\n");
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    EXPECT_EQ(core.getConfigInt("interval"), 30);
    EXPECT_EQ(core.getConfigInt("maxitemshow"), 100);
}

// A file that another program wrote, as people copy values into it: every
// text value reads as written, ";", "," and quotes included, and a save
// changes only the line of its key.
TEST_F(CoreSettings, textValuesReadAsWrittenAndASaveChangesOnlyItsLine)
{
    const std::string agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0";
    const std::string file = "; copied from the wiki\r\n[General]\r\nuseragent=" + agent +
                             "\r\nignore=二手,坏;旧\r\ncookiefile=/home/u/my \"cookies\".txt\r\n"
                             "proxy = http://u:p;w@127.0.0.1:8080 \r\ninterval=30\r\n"
                             "[Other]\r\ninterval=5\r\n";
    writeFile(ini(), file);
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    RunSettings settings;
    settings.readFrom(core);
    EXPECT_EQ(settings.userAgent, agent);
    EXPECT_EQ(settings.ignoreWords, "二手,坏;旧");
    EXPECT_EQ(settings.cookieFile, "/home/u/my \"cookies\".txt");
    EXPECT_EQ(settings.proxy, "http://u:p;w@127.0.0.1:8080");
    EXPECT_EQ(settings.interval, 30);

    ASSERT_TRUE(core.saveConfigInt("interval", 7).ok());
    std::string expected = file;
    expected.replace(expected.find("interval=30"), 11, "interval=7");
    EXPECT_EQ(readFile(ini()), expected);

    // What the program writes reads back the same, also in another process.
    const std::string values[] = {" lead and trail ", "\"quoted\"", "a;b,c\"d\\", "\\\""};
    for (const std::string& value : values) {
        ASSERT_TRUE(core.saveConfigStr("useragent", value).ok());
        CCore other(nullptr, dir.path());
        other.autoFileConfig();
        EXPECT_EQ(other.getConfigStr("useragent"), value);
    }
    EXPECT_EQ(core.getConfigStr("ignore"), "二手,坏;旧");

    // A file with a byte-order mark and no [General] yet keeps its sections.
    writeFile(ini(), "\xEF\xBB\xBF[Other]\nuseragent=x\n");
    core.reloadConfig();
    ASSERT_TRUE(core.saveConfigInt("interval", 9).ok());
    EXPECT_EQ(readFile(ini()), "\xEF\xBB\xBF[General]\ninterval=9\n[Other]\nuseragent=x\n");
    EXPECT_EQ(core.getConfigStr("useragent"), "");
}

// Without a desktop nothing may block: questions are answered no and the
// file dialog is cancelled.
TEST(CoreHost, headlessHostNeverBlocks)
{
    CCore headless;
    EXPECT_EQ(headless.msgboxConfirm(nullptr, "q"), IDNO);
    EXPECT_EQ(headless.fileTxtOpen(), "");
    headless.openUrl("http://127.0.0.1/item.htm?id=1");
    headless.playWav("missing.wav");
}

// The window and the worker call the library at the same time.
TEST(CoreConcurrency, twoThreadsUseOneCoreAtOnce)
{
    TempDir dir;
    CCore core(nullptr, dir.path());
    core.autoFileConfig();
    auto work = [&](int seed) {
        for (int i = 0; i < 300; ++i) {
            EXPECT_TRUE(core.saveConfigInt("interval", seed + i).ok());
            EXPECT_GE(core.getConfigInt("interval"), 0);
            EXPECT_EQ(core.getConfigStr("ignore"), "");
            core.vkseed();
            const int r = core.getRandInt(100000, 990000);
            EXPECT_TRUE(r >= 100000 && r <= 990000);
            EXPECT_EQ(CCore::getFg("1,2,3", ',', 1), "2");
            const std::string f = dir.file("t" + std::to_string(seed) + ".txt");
            CCore::outTxtFile("abc", f);
            EXPECT_EQ(CCore::readTxtFile(f), "abc");
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1000);
    a.join();
    b.join();
}

} // namespace
} // namespace tw
