// Where the control socket and its lock go, and the refusals of a per-user
// directory that someone else prepared: each says what is wrong and how to
// choose another path.
#include "control/ControlPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class ControlPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-ctlpath-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fRoot = pattern;
        fPrivate = fRoot + "/drivehost-" + std::to_string(getuid());
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        fHadRuntime = runtime != nullptr;
        fRuntime = runtime ? runtime : "";
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        if (fHadRuntime) {
            setenv("XDG_RUNTIME_DIR", fRuntime.c_str(), 1);
        }
        ASSERT_EQ(std::system(("rm -rf '" + fRoot + "'").c_str()), 0);
    }

    bool Resolve(const char* requested, bool forServer, std::string& path, std::string& error)
    {
        return ControlPath::Resolve(requested, forServer, path, error, fRoot.c_str());
    }

    std::string fRoot;
    std::string fPrivate;
    bool fHadRuntime = false;
    std::string fRuntime;
};

const std::string cHint = " - remove it, or choose another control socket with -k PATH";

TEST_F(ControlPathTest, PerUserDirectoryMadeByAnotherIsRefusedWithTheReason)
{
    std::string path;
    std::string error;
    // Not there yet: the server makes it closed to others.
    ASSERT_TRUE(Resolve(nullptr, true, path, error)) << error;
    EXPECT_EQ(path, fPrivate + "/drivehost.sock");
    struct stat info;
    ASSERT_EQ(lstat(fPrivate.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Opened up: the server closes it again, drivectl will not trust it.
    ASSERT_EQ(chmod(fPrivate.c_str(), 0777), 0);
    EXPECT_FALSE(Resolve(nullptr, false, path, error));
    EXPECT_EQ(error, "\"" + fPrivate + "\" is open to other users (mode 0777)" + cHint);
    EXPECT_TRUE(Resolve(nullptr, true, path, error)) << error;
    ASSERT_EQ(lstat(fPrivate.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link to a directory, or a plain file, in its place.
    ASSERT_EQ(rmdir(fPrivate.c_str()), 0);
    ASSERT_EQ(symlink(fRoot.c_str(), fPrivate.c_str()), 0);
    for (bool forServer : {true, false}) {
        EXPECT_FALSE(Resolve(nullptr, forServer, path, error));
        EXPECT_EQ(error, "\"" + fPrivate + "\" is not a directory" + cHint);
    }
    ASSERT_EQ(unlink(fPrivate.c_str()), 0);
    std::ofstream(fPrivate) << "x";
    EXPECT_FALSE(Resolve(nullptr, true, path, error));
    EXPECT_EQ(error, "\"" + fPrivate + "\" is not a directory" + cHint);
    ASSERT_EQ(unlink(fPrivate.c_str()), 0);

    // Another user's directory (made here by root for the other user).
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(fPrivate.c_str(), 0700), 0);
        ASSERT_EQ(chown(fPrivate.c_str(), 65534, 65534), 0);
        for (bool forServer : {true, false}) {
            EXPECT_FALSE(Resolve(nullptr, forServer, path, error));
            EXPECT_EQ(error, "\"" + fPrivate + "\" belongs to user 65534, not to user " + std::to_string(getuid()) +
                                 cHint);
        }
    }
}

// A runtime directory others may write to is not private: the one under the
// temporary root is used instead, for the socket and for the lock.
TEST_F(ControlPathTest, RuntimeDirectoryOnlyWhenPrivate)
{
    const std::string runtime = fRoot + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string path;
    std::string lock;
    std::string error;
    ASSERT_TRUE(Resolve(nullptr, true, path, error)) << error;
    EXPECT_EQ(path, runtime + "/drivehost.sock");
    ASSERT_TRUE(ControlPath::LockPath(path, lock, error, fRoot.c_str())) << error;
    EXPECT_EQ(lock, runtime + "/drivehost.sock.lock");

    ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
    ASSERT_TRUE(Resolve(nullptr, true, path, error)) << error;
    EXPECT_EQ(path, fPrivate + "/drivehost.sock");
    ASSERT_TRUE(ControlPath::LockPath(path, lock, error, fRoot.c_str())) << error;
    EXPECT_EQ(lock, fPrivate + "/drivehost.sock.lock");
}

// A socket named anywhere keeps its lock in the private directory, under a
// name only that path gives; a relative name is made absolute at once.
TEST_F(ControlPathTest, NamedSocketsAreAbsoluteAndLockedPrivately)
{
    std::string path;
    std::string lock;
    std::string error;
    ASSERT_TRUE(Resolve((fRoot + "/shared/x.sock").c_str(), true, path, error)) << error;
    EXPECT_EQ(path, fRoot + "/shared/x.sock");
    ASSERT_TRUE(ControlPath::LockPath(path, lock, error, fRoot.c_str())) << error;
    EXPECT_EQ(lock.compare(0, fPrivate.size() + 1, fPrivate + "/"), 0) << lock;
    std::string other;
    ASSERT_TRUE(ControlPath::LockPath(fRoot + "/shared%sx.sock", other, error, fRoot.c_str())) << error;
    EXPECT_NE(other, lock);
    ASSERT_TRUE(ControlPath::LockPath(fRoot + "/shared/x.sock%", other, error, fRoot.c_str())) << error;
    EXPECT_NE(other, lock);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(fRoot.c_str()), 0);
    const bool resolved = Resolve("rel.sock", true, path, error);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(resolved) << error;
    EXPECT_EQ(path, fRoot + "/rel.sock");
}

} // namespace
