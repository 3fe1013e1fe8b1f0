// The web interface's parts on their own: paths confined to the library, the
// routes, the access rules and the trace ring.
#include "web/LibraryPath.h"
#include "web/WebAccess.h"
#include "web/WebRoute.h"
#include "web/WebTraceSink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

class LibraryPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-library-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fRoot = fDir + "/lib";
        ASSERT_EQ(mkdir(fRoot.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((fRoot + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((fDir + "/outside").c_str(), 0755), 0);
        std::ofstream(fRoot + "/sub/a.atr") << "x";
        std::ofstream(fDir + "/outside/b.atr") << "x";
        ASSERT_EQ(symlink("../outside", (fRoot + "/out").c_str()), 0);
        ASSERT_EQ(symlink("sub/a.atr", (fRoot + "/in.atr").c_str()), 0);
        ASSERT_EQ(symlink("../outside/b.atr", (fRoot + "/away.atr").c_str()), 0);
        ASSERT_EQ(symlink("../outside/none.atr", (fRoot + "/dangling.atr").c_str()), 0);
        std::string error;
        ASSERT_TRUE(fLibrary.SetRoot(fRoot.c_str(), error)) << error;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0); }

    std::string fDir;
    std::string fRoot;
    LibraryPath fLibrary;
};

TEST_F(LibraryPathTest, OnlyPlainRelativePathsAreRead)
{
    struct Case {
        const char* fPath;
        bool fPlain;
    };
    const Case cases[] = {
        {"", true},          {"a.atr", true},       {"sub/a.atr", true},  {"my disk (1).atr", true},
        {"/a.atr", false},   {"../a.atr", false},   {"sub/../a", false},  {"./a.atr", false},
        {"sub//a", false},   {"sub/", false},       {".hidden", false},   {"a\nb", false},
        {"a\x7f", false},    {"..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryPath::IsPlainRelative(c.fPath), c.fPlain) << c.fPath;
    }
    EXPECT_FALSE(LibraryPath::IsPlainRelative(std::string(LibraryPath::cMaxLength + 1, 'a')));
    EXPECT_FALSE(LibraryPath::IsPlainRelative(std::string("a\0b", 3)));
}

TEST_F(LibraryPathTest, ResolvesInsideAndRefusesLinksOut)
{
    std::string path;
    EXPECT_EQ(fLibrary.ResolveExisting("", path), LibraryPath::eOK);
    EXPECT_EQ(path, fLibrary.GetRoot());
    EXPECT_EQ(fLibrary.ResolveExisting("sub/a.atr", path), LibraryPath::eOK);
    EXPECT_EQ(path, fLibrary.GetRoot() + "/sub/a.atr");
    EXPECT_EQ(fLibrary.ResolveExisting("in.atr", path), LibraryPath::eOK);
    EXPECT_EQ(path, fLibrary.GetRoot() + "/sub/a.atr");
    EXPECT_EQ(fLibrary.ResolveExisting("out", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveExisting("out/b.atr", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveExisting("away.atr", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveExisting("none.atr", path), LibraryPath::eNotFound);
    EXPECT_EQ(fLibrary.ResolveExisting("../outside/b.atr", path), LibraryPath::eInvalid);

    EXPECT_EQ(fLibrary.ResolveNew("sub/new.atr", path), LibraryPath::eOK);
    EXPECT_EQ(path, fLibrary.GetRoot() + "/sub/new.atr");
    EXPECT_EQ(fLibrary.ResolveNew("in.atr", path), LibraryPath::eOK);
    EXPECT_EQ(fLibrary.ResolveNew("away.atr", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveNew("dangling.atr", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveNew("out/new.atr", path), LibraryPath::eOutside);
    EXPECT_EQ(fLibrary.ResolveNew("nowhere/new.atr", path), LibraryPath::eNotFound);
    EXPECT_EQ(fLibrary.ResolveNew("", path), LibraryPath::eInvalid);

    std::string relative;
    EXPECT_TRUE(fLibrary.MakeRelative((fRoot + "/sub/a.atr").c_str(), relative));
    EXPECT_EQ(relative, "sub/a.atr");
    EXPECT_FALSE(fLibrary.MakeRelative((fDir + "/outside/b.atr").c_str(), relative));
    std::string error;
    EXPECT_FALSE(LibraryPath().SetRoot((fRoot + "/sub/a.atr").c_str(), error));
    EXPECT_NE(error.find("is not a directory"), std::string::npos);
}

TEST(WebRouteTest, ReadsEveryEndpoint)
{
    struct Case {
        const char* fMethod;
        const char* fPath;
        WebRoute::EKind fKind;
        int fDrive;
        int fDrive2;
        const char* fRoutePath;
    };
    const Case cases[] = {
        {"GET", "/", WebRoute::ePage, 0, 0, "index.html"},
        {"GET", "/app.js", WebRoute::ePage, 0, 0, "app.js"},
        {"POST", "/", WebRoute::eMethodNotAllowed, 0, 0, "index.html"},
        {"GET", "/api/state", WebRoute::eState, 0, 0, ""},
        {"POST", "/api/state", WebRoute::eMethodNotAllowed, 0, 0, ""},
        {"GET", "/api/events", WebRoute::eEvents, 0, 0, ""},
        {"POST", "/api/login", WebRoute::eLogin, 0, 0, ""},
        {"POST", "/api/drives/3/load", WebRoute::eDriveAction, 3, 0, ""},
        {"POST", "/api/drives/8/exchange/1", WebRoute::eExchange, 8, 1, ""},
        {"POST", "/api/drives/1/exchange/9", WebRoute::eNotFound, 0, 0, ""},
        {"POST", "/api/drives/0/load", WebRoute::eNotFound, 0, 0, ""},
        {"POST", "/api/drives/12/load", WebRoute::eNotFound, 0, 0, ""},
        {"POST", "/api/drives/1/format", WebRoute::eNotFound, 0, 0, ""},
        {"GET", "/api/drives/2/image", WebRoute::eDriveImage, 2, 0, ""},
        {"GET", "/api/library", WebRoute::eLibraryGet, 0, 0, ""},
        {"GET", "/api/library/games/x.atr", WebRoute::eLibraryGet, 0, 0, "games/x.atr"},
        {"PUT", "/api/library/x.atr", WebRoute::eLibraryPut, 0, 0, "x.atr"},
        {"DELETE", "/api/library/x.atr", WebRoute::eLibraryDelete, 0, 0, "x.atr"},
        {"POST", "/api/library/x.atr", WebRoute::eMethodNotAllowed, 0, 0, "x.atr"},
        {"POST", "/api/printer/install", WebRoute::ePrinterInstall, 0, 0, ""},
        {"GET", "/api/printer/remove", WebRoute::eMethodNotAllowed, 0, 0, ""},
        {"GET", "/api/librarything", WebRoute::eNotFound, 0, 0, ""},
        {"GET", "/etc/passwd", WebRoute::eNotFound, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const WebRoute route = WebRoute::Parse(c.fMethod, c.fPath);
        EXPECT_EQ(route.fKind, c.fKind) << c.fMethod << " " << c.fPath;
        EXPECT_EQ(route.fDrive, c.fDrive) << c.fPath;
        EXPECT_EQ(route.fDrive2, c.fDrive2) << c.fPath;
        EXPECT_EQ(route.fPath, c.fRoutePath) << c.fPath;
    }
    EXPECT_EQ(WebRoute::Parse("POST", "/api/drives/1/protect").fAction, WebRoute::eProtect);
    EXPECT_TRUE(WebRoute::Parse("POST", "/api/drives/1/unload").IsStateChanging());
    EXPECT_FALSE(WebRoute::Parse("GET", "/api/library/x.atr").IsStateChanging());
    EXPECT_EQ(WebRoute::Parse(nullptr, "/").fKind, WebRoute::eNotFound);
}

TEST(WebAccessTest, HostAndOriginMustBeThisServer)
{
    WebAccess access;
    struct Case {
        const char* fHost;
        const char* fLocal;
        bool fLoopback;
        bool fAllowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true, true},
        {"localhost:8080", "127.0.0.1", true, true},
        {"LOCALHOST:8080", "127.0.0.1", true, true},
        {"127.0.0.1", "127.0.0.1", true, true},
        {"[::1]:8080", "::1", true, true},
        {"127.0.0.1:8081", "127.0.0.1", true, false},
        {"attacker.example:8080", "127.0.0.1", true, false},
        {"localhost:8080", "192.168.1.5", false, false},
        {"192.168.1.5:8080", "192.168.1.5", false, true},
        {"192.168.1.6:8080", "192.168.1.5", false, false},
        {"[::1", "::1", true, false},
        {"", "127.0.0.1", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access.HostAllowed(c.fHost, c.fLocal, 8080, c.fLoopback), c.fAllowed) << c.fHost;
    }
    EXPECT_FALSE(access.HostAllowed(nullptr, "127.0.0.1", 8080, true));
    EXPECT_TRUE(access.OriginAllowed(nullptr, "127.0.0.1", 8080, true));
    EXPECT_TRUE(access.OriginAllowed("http://127.0.0.1:8080", "127.0.0.1", 8080, true));
    EXPECT_FALSE(access.OriginAllowed("https://127.0.0.1:8080", "127.0.0.1", 8080, true));
    EXPECT_FALSE(access.OriginAllowed("http://attacker.example", "127.0.0.1", 8080, true));
    EXPECT_FALSE(access.OriginAllowed("null", "127.0.0.1", 8080, true));
}

TEST(WebAccessTest, SessionsTokensAndLoginSlowDown)
{
    WebAccess access("s3cret");
    WebAccess::Session& session = access.CreateSession(1000);
    const std::string cookie = WebAccess::CookieFor(session);
    const std::string value = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(access.FindSession(("a=b; " + value + "; c=d").c_str(), 1000), &session);
    EXPECT_EQ(access.FindSession(("x" + value).c_str(), 1000), nullptr);
    EXPECT_EQ(access.FindSession("mvxsession=0000", 1000), nullptr);
    EXPECT_TRUE(WebAccess::TokenMatches(session, session.fToken.c_str()));
    EXPECT_FALSE(WebAccess::TokenMatches(session, (session.fToken + "0").c_str()));
    EXPECT_FALSE(WebAccess::TokenMatches(session, nullptr));
    EXPECT_FALSE(access.MayUse(&session));

    // Each failure doubles the wait before the next attempt is checked.
    EXPECT_EQ(access.Login(session, "wrong", 1000), WebAccess::eLoginWrong);
    EXPECT_EQ(access.Login(session, "s3cret", 1500), WebAccess::eLoginTooSoon);
    EXPECT_EQ(access.Login(session, "wrong", 2000), WebAccess::eLoginWrong);
    EXPECT_EQ(access.LoginDelay(2000), 2000u);
    EXPECT_EQ(access.Login(session, "s3cret", 3999), WebAccess::eLoginTooSoon);
    const std::string before = session.fToken;
    EXPECT_EQ(access.Login(session, "s3cret", 4000), WebAccess::eLoginOK);
    EXPECT_TRUE(access.MayUse(&session));
    EXPECT_NE(session.fToken, before);
    EXPECT_EQ(access.LoginDelay(4000), 0u);

    // A session unused for long is gone.
    EXPECT_EQ(access.FindSession(value.c_str(), 4000 + WebAccess::cSessionIdleMs + 1), nullptr);
    EXPECT_TRUE(WebAccess().MayUse(&access.CreateSession(0)));
}

TEST(WebAccessTest, PasswordFileMustBePrivate)
{
    char pattern[] = "/tmp/mvx-password-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/password";
    std::ofstream(file) << "open sesame\nsecond line\n";
    std::string secret;
    std::string error;
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    EXPECT_FALSE(WebAccess::ReadPasswordFile(file.c_str(), secret, error));
    EXPECT_NE(error.find("mode 0600"), std::string::npos);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(WebAccess::ReadPasswordFile(file.c_str(), secret, error)) << error;
    EXPECT_EQ(secret, "open sesame");
    ASSERT_EQ(symlink(file.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_FALSE(WebAccess::ReadPasswordFile((dir + "/link").c_str(), secret, error));
    std::ofstream(file, std::ios::trunc) << "\n";
    EXPECT_FALSE(WebAccess::ReadPasswordFile(file.c_str(), secret, error));
    EXPECT_FALSE(WebAccess::ReadPasswordFile((dir + "/none").c_str(), secret, error));
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(WebTraceSinkTest, KeepsTheLatestLinesCut)
{
    WebTraceSink sink;
    sink.StartTrace();
    sink.AddString("first ");
    sink.AddString("entry");
    sink.EndTrace();
    sink.AddString(std::string(WebTraceSink::cLineLength + 50, 'x').c_str());
    sink.AddString("\n");
    EXPECT_EQ(sink.GetNextLine(), 2u);
    EXPECT_EQ(sink.GetLine(0), "first entry");
    EXPECT_EQ(sink.GetLine(1), std::string(WebTraceSink::cLineLength, 'x'));
    EXPECT_EQ(sink.GetLine(2), "");
    for (unsigned i = 0; i < WebTraceSink::cLines; i++) {
        sink.AddString(("line " + std::to_string(i) + "\n").c_str());
    }
    EXPECT_EQ(sink.GetFirstKept(), 2u);
    EXPECT_EQ(sink.GetLine(1), "");
    EXPECT_EQ(sink.GetLine(2), "line 0");
    EXPECT_EQ(sink.GetLine(sink.GetNextLine() - 1), "line " + std::to_string(WebTraceSink::cLines - 1));
}

// The bus writes lines while the HTTP thread reads them: a line read is
// always whole and the one of its number, never a mixture of two.
TEST(WebTraceSinkTest, ReaderOnAnotherThreadSeesWholeLinesOnly)
{
    const auto expected = [](uint64_t n) {
        return "line " + std::to_string(n) + " " + std::string(n % 150, static_cast<char>('a' + n % 26));
    };
    constexpr uint64_t cWritten = 20000;
    WebTraceSink sink;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t n = 0; n < cWritten; n++) {
            sink.AddString((expected(n) + "\n").c_str());
        }
        done = true;
    });
    uint64_t checked = 0;
    unsigned wrong = 0;
    // Passes while the writer runs, and one after it (which finds every kept line).
    for (bool finished = false; !finished;) {
        finished = done;
        const uint64_t next = sink.GetNextLine();
        for (uint64_t n = sink.GetFirstKept(); n < next; n++) {
            const std::string line = sink.GetLine(n);
            if (!line.empty()) {
                checked++;
                wrong += line != expected(n);
            }
        }
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(checked, uint64_t(WebTraceSink::cLines));
    EXPECT_EQ(sink.GetLine(cWritten - 1), expected(cWritten - 1));
}

} // namespace
