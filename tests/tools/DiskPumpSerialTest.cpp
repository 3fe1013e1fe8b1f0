// diskpump with a 1050-2-PC cable against the server's drive on an SIO2PC
// cable, both on one pseudo-terminal pair: diskpump's RTS is the command line
// the server sees on RI. The server runs its loop in this process while
// diskpump runs in a forked child, as the two programs would.
#include "core/FileTracer.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "image/AtrImage.h"
#include "image/AtrMemoryImage.h"
#include "sio/SIOManager.h"
#include "support/SerialCable.h"
#include "tools/DiskPump.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/mvx-pump-serial-XXXXXX";
        fPath = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + fPath).c_str()); }
    std::string operator/(const std::string& file) const { return fPath + "/" + file; }
    std::string fPath;
};

// Runs diskpump in a child on the cable's far end while this process serves.
ToolRun Pump(SerialCable& cable, DeviceManager& server, const std::vector<std::string>& args,
             const std::string& outFile)
{
    int done[2];
    if (pipe(done) != 0) {
        return {-1, "", ""};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(done[0]);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        std::vector<std::string> all = {"diskpump", "-f", std::string("serial:") + SerialCable::cOtherPath};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        int status = diskpump_main(static_cast<int>(all.size()), argv.data(), cable.OtherCalls());
        std::fflush(stdout);
        _exit(status);
    }
    close(done[1]);
    // Serves until the child is gone and its end of the pipe with it.
    while (server.GetSIOManager()->DoServerLoop(done[0]) != 0) {
    }
    close(done[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile), ""};
}

std::vector<uint8_t> Sector(const AtrImage& image, unsigned sector)
{
    std::vector<uint8_t> data(image.GetSectorLength(sector));
    EXPECT_TRUE(image.ReadSector(sector, data.data(), static_cast<unsigned>(data.size())));
    return data;
}

void ExpectSameSectors(const AtrImage& a, const AtrImage& b)
{
    ASSERT_EQ(a.GetNumberOfSectors(), b.GetNumberOfSectors());
    for (unsigned s = 1; s <= a.GetNumberOfSectors(); s++) {
        ASSERT_EQ(Sector(a, s), Sector(b, s)) << "sector " << s;
    }
}

class DiskPumpSerial : public ::testing::TestWithParam<EDiskFormat> {};

TEST_P(DiskPumpSerial, DiskReadAndWrittenBackThroughOnePtyPair)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> source = new AtrMemoryImage;
    ASSERT_TRUE(source->CreateImage(GetParam()));
    for (unsigned s = 1; s <= source->GetNumberOfSectors(); s++) {
        std::vector<uint8_t> data(source->GetSectorLength(s));
        for (size_t i = 0; i < data.size(); i++) {
            data[i] = static_cast<uint8_t>(s * 31 + i * 7);
        }
        ASSERT_TRUE(source->WriteSector(s, data.data(), static_cast<unsigned>(data.size())));
    }
    ASSERT_TRUE(source->WriteImageToFile((dir / "served.atr").c_str()));

    RCPtr<AbstractTracer> sink(new FileTracer(stderr));
    SIOTracer::GetInstance()->AddTracer(sink);
    SIOTracer::GetInstance()->SetTraceLevel(SIOTracer::eTraceMessages, true, sink);
    SerialCable cable;
    cable.SetInputLine(TIOCM_RNG);
    cable.SetCommandSource(TIOCM_RTS);
    RCPtr<DeviceManager> server =
        new DeviceManager((std::string("serial:") + SerialCable::cPortPath).c_str(), cable.PortCalls());
    ASSERT_TRUE(server->LoadDiskImage(1, (dir / "served.atr").c_str()));

    ToolRun read = Pump(cable, *server, {"-r", dir / "copy.atr"}, dir / "read.out");
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_NE(read.out.find("successfully created"), std::string::npos) << read.out;
    RCPtr<AtrMemoryImage> copy = new AtrMemoryImage;
    ASSERT_TRUE(copy->ReadImageFromFile((dir / "copy.atr").c_str()));
    ExpectSameSectors(*source, *copy);
    // The cable mode left the command line released.
    EXPECT_EQ(cable.GetOtherOutputs() & TIOCM_RTS, 0);

    ASSERT_TRUE(server->UnloadDiskImage(1));
    ASSERT_TRUE(server->CreateImage(1, GetParam() == e130kDisk ? e90kDisk : GetParam()));
    ToolRun write = Pump(cable, *server, {"-w", dir / "copy.atr"}, dir / "write.out");
    ASSERT_EQ(write.status, 0) << write.out;
    EXPECT_NE(write.out.find("writing finished successfully!"), std::string::npos) << write.out;
    ExpectSameSectors(*source, *server->GetAtrImage(1));
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskPumpSerial, ::testing::Values(e90kDisk, e130kDisk, e180kDisk),
                         [](const ::testing::TestParamInfo<EDiskFormat>& info) {
                             return std::string(info.param == e90kDisk    ? "SingleDensity"
                                                : info.param == e130kDisk ? "EnhancedDensity"
                                                                          : "DoubleDensity");
                         });

} // namespace
